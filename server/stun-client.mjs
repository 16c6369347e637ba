// The few STUN/TURN messages the tests need to ask a relay for an allocation
// with long-term credentials (UDP, one request at a time).
import { createHash, createHmac, randomBytes } from 'node:crypto';
import { createSocket } from 'node:dgram';

const MAGIC = 0x2112a442;
export const ATTR = { USERNAME: 0x0006, MESSAGE_INTEGRITY: 0x0008, ERROR_CODE: 0x0009, REALM: 0x0014, NONCE: 0x0015, XOR_RELAYED_ADDRESS: 0x0016, REQUESTED_TRANSPORT: 0x0019, LIFETIME: 0x000d, XOR_PEER_ADDRESS: 0x0012 };
const ALLOCATE = 0x0003;
const REFRESH = 0x0004;
const CREATE_PERMISSION = 0x0008;

function attribute(type, value) {
  const head = Buffer.alloc(4);
  head.writeUInt16BE(type, 0);
  head.writeUInt16BE(value.length, 2);
  return Buffer.concat([head, value, Buffer.alloc((4 - (value.length % 4)) % 4)]);
}

function message(type, attrs, key) {
  const id = randomBytes(12);
  const body = Buffer.concat(attrs.map(([t, v]) => attribute(t, v)));
  const head = Buffer.alloc(8);
  head.writeUInt16BE(type, 0);
  head.writeUInt16BE(body.length + (key ? 24 : 0), 2);
  head.writeUInt32BE(MAGIC, 4);
  const msg = Buffer.concat([head, id, body]);
  if (!key) return { id, bytes: msg };
  return { id, bytes: Buffer.concat([msg, attribute(ATTR.MESSAGE_INTEGRITY, createHmac('sha1', key).update(msg).digest())]) };
}

function parse(buf) {
  const type = buf.readUInt16BE(0);
  const attrs = new Map();
  for (let at = 20; at + 4 <= buf.length; ) {
    const t = buf.readUInt16BE(at);
    const len = buf.readUInt16BE(at + 2);
    attrs.set(t, buf.subarray(at + 4, at + 4 + len));
    at += 4 + len + ((4 - (len % 4)) % 4);
  }
  const error = attrs.get(ATTR.ERROR_CODE);
  return { type, id: buf.subarray(8, 20), attrs, errorCode: error ? error[2] * 100 + error[3] : 0 };
}

/** A UDP client for one TURN server: allocate(username, password) → { ok, errorCode, relayed }. */
export function turnClient(port, host = '127.0.0.1') {
  const socket = createSocket('udp4');
  function ask(msg) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => (socket.off('message', onMessage), reject(new Error('no TURN answer within 2 s'))), 2000);
      function onMessage(data) {
        const reply = parse(data);
        if (!reply.id.equals(msg.id)) return;
        clearTimeout(timer);
        socket.off('message', onMessage);
        resolve(reply);
      }
      socket.on('message', onMessage);
      socket.send(msg.bytes, port, host);
    });
  }
  const udp = Buffer.from([17, 0, 0, 0]);
  let auth = null;
  return {
    async allocate(username, password) {
      const first = await ask(message(ALLOCATE, [[ATTR.REQUESTED_TRANSPORT, udp]]));
      if (first.errorCode !== 401) return { ok: false, errorCode: first.errorCode };
      const realm = first.attrs.get(ATTR.REALM);
      const nonce = first.attrs.get(ATTR.NONCE);
      const key = createHash('md5').update(`${username}:${realm.toString()}:${password}`).digest();
      const user = Buffer.from(username);
      const reply = await ask(
        message(ALLOCATE, [[ATTR.REQUESTED_TRANSPORT, udp], [ATTR.USERNAME, user], [ATTR.REALM, realm], [ATTR.NONCE, nonce]], key),
      );
      const ok = reply.type === 0x0103;
      if (ok) auth = { user, realm, nonce, key };
      return { ok, errorCode: reply.errorCode, relayed: ok && reply.attrs.has(ATTR.XOR_RELAYED_ADDRESS) };
    },
    /** Asks to let an IPv4 peer reach the allocation: { ok, errorCode } (403: the relay forbids that peer). */
    async permit(ipv4) {
      const peer = Buffer.alloc(8);
      peer.writeUInt16BE(0x0001, 0);
      peer.writeUInt16BE(0x2112 ^ 9, 2);
      const [a, b, c, d] = ipv4.split('.').map(Number);
      peer.writeUInt32BE((((a << 24) | (b << 16) | (c << 8) | d) ^ MAGIC) >>> 0, 4);
      const reply = await ask(
        message(CREATE_PERMISSION, [[ATTR.XOR_PEER_ADDRESS, peer], [ATTR.USERNAME, auth.user], [ATTR.REALM, auth.realm], [ATTR.NONCE, auth.nonce]], auth.key),
      );
      return { ok: reply.type === 0x0108, errorCode: reply.errorCode };
    },
    /** Gives the allocation back (lifetime 0). */
    async release() {
      if (!auth) return;
      await ask(message(REFRESH, [[ATTR.LIFETIME, Buffer.alloc(4)], [ATTR.USERNAME, auth.user], [ATTR.REALM, auth.realm], [ATTR.NONCE, auth.nonce]], auth.key));
      auth = null;
    },
    close: () => socket.close(),
  };
}
