// Any message on any socket, in any order, with sockets closing at any point:
// the service answers only well-formed messages, never throws, and once every
// socket has gone no room, slot or pending close is left behind.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import fc from 'fast-check';
import { loadConfig } from './config.mjs';
import { startService } from './service.mjs';
import { client, waitFor } from './testing.mjs';

const CODES = ['100100', '200200'];
const PINS = ['111111', '222222'];
const KINDS = new Set(['welcome', 'peer-joined', 'peer-left', 'sdp', 'ice', 'error']);

// What a socket may send: well-formed steps of the protocol, near misses, and anything at all.
const jsonValue = fc.jsonValue({ maxDepth: 4 });
const message = fc.oneof(
  fc.record({ t: fc.constant('hello'), role: fc.constantFrom('agent', 'operator', 'boss', ''), room: fc.constantFrom(...CODES, '12345', 7), pin: fc.constantFrom(...PINS, '', 'x'.repeat(65)) }),
  fc.record({ t: fc.constant('sdp'), sdp: fc.oneof(fc.record({ type: fc.constantFrom('offer', 'answer'), sdp: fc.string() }), jsonValue) }),
  fc.record({ t: fc.constant('ice'), candidate: fc.oneof(fc.record({ candidate: fc.string(), sdpMid: fc.string() }), jsonValue) }),
  fc.record({ t: fc.oneof(fc.string(), jsonValue) }, { requiredKeys: [] }).chain((r) => fc.dictionary(fc.string(), jsonValue).map((d) => ({ ...d, ...r }))),
  jsonValue.map((v) => JSON.stringify(v)),
  fc.string({ unit: 'binary' }),
  fc.uint8Array({ maxLength: 64 }).map((b) => Buffer.from(b)),
);
const step = fc.record({ socket: fc.nat(3), what: fc.oneof({ weight: 8, arbitrary: message }, { weight: 1, arbitrary: fc.constant('close') }) });

test('any messages from any sockets: well-formed answers only, no exception, nothing left behind', async () => {
  const failures = [];
  const onFailure = (e) => failures.push(e);
  process.on('uncaughtException', onFailure);
  process.on('unhandledRejection', onFailure);
  const lines = [];
  const service = await startService(
    loadConfig({ env: {}, overrides: { port: 0, operatorAccess: 'open', limits: { addressAttempts: 1_000_000, roomPinFailures: 1000, socketPinFailures: 1000 } } }),
    { write: (l) => lines.push(l) },
  );
  const url = `ws://127.0.0.1:${service.port}/ws`;
  try {
    await fc.assert(
      fc.asyncProperty(fc.array(step, { maxLength: 40 }), async (steps) => {
        const sockets = await Promise.all([0, 1, 2, 3].map(() => client(url)));
        const received = [];
        for (const s of sockets) {
          s.ws.removeAllListeners('message');
          s.ws.on('message', (data, isBinary) => received.push({ data: data.toString(), isBinary }));
        }
        for (const { socket, what } of steps) {
          const s = sockets[socket];
          if (s.ws.readyState !== s.ws.OPEN) continue;
          if (what === 'close') s.close();
          else s.ws.send(typeof what === 'string' || Buffer.isBuffer(what) ? what : JSON.stringify(what));
        }
        await new Promise((r) => setTimeout(r, 20));
        for (const s of sockets) s.close();
        await Promise.all(sockets.map((s) => s.closed()));
        await waitFor(() => service.rooms.localCount() === 0 && service.rooms.pendingLeaves() === 0, 'sockets gone', 2000);
        assert.deepEqual(service.store.roomCodes(), [], 'rooms left behind');

        for (const { data, isBinary } of received) {
          assert.equal(isBinary, false);
          const m = JSON.parse(data);
          assert.ok(KINDS.has(m.t), data);
          if (m.t === 'error') assert.ok(typeof m.code === 'string' && typeof m.message === 'string', data);
        }
        // Every code is free again: a new agent with another PIN takes it.
        for (const code of CODES) {
          const a = await client(url);
          a.send({ t: 'hello', role: 'agent', room: code, pin: '999999' });
          assert.equal((await a.next()).t, 'welcome', `${code} still held`);
          a.close();
          await a.closed();
        }
        await waitFor(() => service.rooms.localCount() === 0 && service.store.roomCodes().length === 0, 'probe sockets gone', 2000);
        assert.deepEqual(failures, []);
      }),
      { numRuns: 60 },
    );
  } finally {
    process.off('uncaughtException', onFailure);
    process.off('unhandledRejection', onFailure);
    await service.close();
  }
  assert.ok(!lines.some((l) => JSON.parse(l).event === 'handler-failed'), 'a handler failed');
});
