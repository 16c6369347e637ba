// The operator's side of a session: joins a room through the signaling server
// and answers the agent's WebRTC offer. No DOM here; the page wires it up.
//
// Events (all CustomEvent):
//   'state'   detail: a copy of `state` after every change
//   'log'     detail: one line of text
//   'stream'  detail: the agent's MediaStream (video)
//   'channel' detail: an RTCDataChannel announced by the agent ("input", "file")
//   'message' detail: { channel: label, data } for every message on a channel

/** The object of kind `k` in a text message of a channel, or null for anything else. */
export function messaggioDi(data, k) {
  if (typeof data !== 'string') return null;
  let msg;
  try {
    msg = JSON.parse(data);
  } catch {
    return null;
  }
  return msg && typeof msg === 'object' && msg.k === k ? msg : null;
}

export class OperatorSession extends EventTarget {
  constructor(signalingUrl) {
    super();
    this.signalingUrl = signalingUrl;
    this.ws = null;
    this.pc = null;
    this.channels = {};
    this.pendingIce = [];
    this.iceServers = [];
    this.iceTransportPolicy = 'all';
    this.state = { signaling: 'chiuso', pc: 'nessuna', ice: 'nessuna', input: 'chiuso', file: 'chiuso', errore: '' };
  }

  join(room, pin) {
    this.leave();
    const ws = new WebSocket(this.signalingUrl);
    this.ws = ws;
    this.set({ signaling: 'connessione', errore: '' });
    ws.onopen = () => {
      if (this.ws !== ws) return;
      this.set({ signaling: 'aperto' });
      this.sig({ t: 'hello', role: 'operator', room: String(room), pin: String(pin) });
    };
    ws.onmessage = (event) => {
      if (this.ws !== ws) return;
      let msg;
      try {
        msg = JSON.parse(event.data);
      } catch {
        return this.log('messaggio signaling non valido');
      }
      this.onSignaling(msg).catch((e) => this.log(`gestione signaling: ${e?.message ?? e}`));
    };
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      this.closePeer();
      this.set({ signaling: 'chiuso' });
    };
    ws.onerror = () => {
      if (this.ws === ws) this.set({ errore: 'signaling non raggiungibile' });
    };
  }

  leave() {
    const ws = this.ws;
    this.ws = null;
    this.closePeer();
    if (ws) ws.close();
    this.set({ signaling: 'chiuso' });
  }

  /** Sends a JSON message on a data channel if it is open; false otherwise. */
  send(label, message) {
    const channel = this.channels[label];
    if (!channel || channel.readyState !== 'open') return false;
    channel.send(typeof message === 'string' || message instanceof ArrayBuffer ? message : JSON.stringify(message));
    return true;
  }

  sig(message) {
    if (this.ws && this.ws.readyState === WebSocket.OPEN) this.ws.send(JSON.stringify(message));
  }

  async onSignaling(msg) {
    switch (msg.t) {
      case 'welcome':
        this.iceServers = Array.isArray(msg.iceServers) ? msg.iceServers : [];
        this.iceTransportPolicy = msg.iceTransportPolicy === 'relay' ? 'relay' : 'all';
        this.set({ signaling: msg.peerPresent ? 'in stanza, agente presente' : 'in stanza' });
        break;
      case 'peer-joined':
        this.set({ signaling: 'in stanza, agente presente' });
        break;
      case 'peer-left':
        this.log('il cliente è uscito dalla sessione');
        this.closePeer();
        this.set({ signaling: 'in stanza' });
        break;
      case 'sdp':
        if (msg.sdp?.type === 'offer') await this.answer(msg.sdp);
        break;
      case 'ice':
        if (!msg.candidate) break;
        if (this.pc?.remoteDescription) await this.addCandidate(this.pc, msg.candidate);
        else this.pendingIce.push(msg.candidate);
        break;
      case 'error':
        this.log(`errore ${msg.code}: ${msg.message}`);
        this.set({ errore: `${msg.code}: ${msg.message}` });
        break;
      default:
        break;
    }
  }

  async answer(offer) {
    this.closePeer();
    const pc = new RTCPeerConnection({ iceServers: this.iceServers, iceTransportPolicy: this.iceTransportPolicy });
    this.pc = pc;
    const current = () => this.pc === pc;
    pc.ontrack = (event) => {
      if (!current()) return;
      const stream = event.streams[0] ?? new MediaStream([event.track]);
      this.dispatchEvent(new CustomEvent('stream', { detail: stream }));
    };
    pc.ondatachannel = ({ channel }) => {
      if (!current()) return;
      this.channels[channel.label] = channel;
      channel.binaryType = 'arraybuffer';
      const mark = (text) => current() && this.set({ [channel.label]: text });
      channel.onopen = () => mark('aperto');
      channel.onclose = () => mark('chiuso');
      channel.onmessage = ({ data }) => {
        this.dispatchEvent(new CustomEvent('message', { detail: { channel: channel.label, data } }));
      };
      mark(channel.readyState === 'open' ? 'aperto' : 'connessione');
      this.dispatchEvent(new CustomEvent('channel', { detail: channel }));
    };
    pc.onicecandidate = ({ candidate }) => {
      if (current() && candidate) this.sig({ t: 'ice', candidate: candidate.toJSON() });
    };
    pc.oniceconnectionstatechange = () => current() && this.set({ ice: pc.iceConnectionState });
    pc.onconnectionstatechange = () => current() && this.set({ pc: pc.connectionState });
    this.set({ pc: 'negoziazione' });

    await pc.setRemoteDescription(offer);
    const queued = this.pendingIce;
    this.pendingIce = [];
    for (const candidate of queued) await this.addCandidate(pc, candidate);
    await pc.setLocalDescription(await pc.createAnswer());
    if (!current()) return;
    this.sig({ t: 'sdp', sdp: pc.localDescription.toJSON() });
    this.log('answer inviata');
  }

  async addCandidate(pc, candidate) {
    try {
      await pc.addIceCandidate(candidate);
    } catch (e) {
      this.log(`addIceCandidate: ${e?.message ?? e}`);
    }
  }

  closePeer() {
    const pc = this.pc;
    this.pc = null;
    this.pendingIce = [];
    for (const channel of Object.values(this.channels)) channel.close();
    this.channels = {};
    if (pc) pc.close();
    this.set({ pc: 'nessuna', ice: 'nessuna', input: 'chiuso', file: 'chiuso' });
  }

  set(changes) {
    Object.assign(this.state, changes);
    this.dispatchEvent(new CustomEvent('state', { detail: { ...this.state } }));
  }

  log(text) {
    this.dispatchEvent(new CustomEvent('log', { detail: text }));
  }
}
