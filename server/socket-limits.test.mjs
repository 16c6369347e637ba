// The per-socket limits on a fake socket and clock: what a page's own pace
// gets through untouched, and when a flooder is told and closed.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { createSocketLimits, socketCounters } from './socket-limits.mjs';

const LIMITS = { socketMessageRate: 50, socketMessageBurst: 200, socketBufferBytes: 1 << 20, socketPendingMessages: 256, socketInvalidMessages: 20 };

function fixture() {
  let clock = 0;
  const now = () => clock;
  const lines = [];
  const sent = [];
  const guard = createSocketLimits({ limits: LIMITS, log: (event, fields) => lines.push({ event, ...fields }), stats: { floodClosed: 0, slowClosed: 0 } });
  const socket = { OPEN: 1, readyState: 1, bufferedAmount: 0, send: (m) => sent.push(JSON.parse(m)), terminate() { this.readyState = 3; } };
  const entry = { socket, state: { address: '127.0.0.1', code: '', limits: socketCounters(LIMITS, now), closing: false } };
  /** `n` messages spread evenly over `ms`; answers how many were let through. */
  const sendMessages = (n, ms) => {
    let passed = 0;
    for (let i = 0; i < n && !entry.state.closing; i++) {
      clock += ms / n;
      if (guard.admit(entry, 100)) passed += 1;
    }
    return passed;
  };
  return { guard, entry, lines, sent, sendMessages, told: () => sent.filter((m) => m.code === 'RATE_LIMITED').length };
}

test('message rate: a burst and a steady pace pass, a flood is told once and then closed', () => {
  const cases = [
    // [what, messages, over ms, passed, told, closed]
    ['a session start: 200 candidates at once', 200, 0, 200, 0, false],
    ['a steady 40 per second for a minute', 2400, 60_000, 2400, 0, false],
    ['a burst slightly over, then quiet', 230, 0, 200, 1, false],
    ['a flood at full speed', 100_000, 1000, 200, 1, true],
    // 4 s to empty the bucket, then 50 dropped a second against 12.5 forgiven: closed 5.3 s later.
    ['twice the rate, for a minute', 6000, 60_000, 667, 1, true],
    // Each drop comes after the last was forgiven: each is told (no more answers than messages).
    ['a tenth over the rate, for a minute: held to the rate, told of each drop, not closed', 3300, 60_000, 3200, 100, false],
  ];
  for (const [what, n, ms, passed, told, closed] of cases) {
    const f = fixture();
    const got = f.sendMessages(n, ms);
    assert.ok(Math.abs(got - passed) <= passed * 0.05 + 2, `${what}: ${got} passed`);
    assert.ok(Math.abs(f.told() - told) <= told * 0.05, `${what}: told ${f.told()} times`);
    assert.equal(f.entry.state.closing, closed, what);
    assert.equal(f.lines.some((l) => l.event === 'flood-closed' && l.reason === 'troppi messaggi'), closed, what);
  }
});

test('invalid messages are each answered until the budget, then the socket is closed; answers go through the unsent-data check', () => {
  const f = fixture();
  for (let i = 0; i < LIMITS.socketInvalidMessages; i++) f.guard.invalid(f.entry);
  assert.equal(f.sent.filter((m) => m.code === 'BAD_MESSAGE').length, LIMITS.socketInvalidMessages);
  assert.equal(f.entry.state.closing, false);
  f.guard.invalid(f.entry);
  assert.equal(f.entry.state.closing, true);
  // A reader whose unsent data passes the cap is closed by the answer that passes it.
  const g = fixture();
  g.entry.socket.bufferedAmount = LIMITS.socketBufferBytes + 1;
  g.guard.refuse(g.entry, 'BAD_MESSAGE');
  assert.equal(g.lines[0].event, 'slow-reader-closed');
});

test('messages waiting to be sent to a reader that takes none are capped in number, small as they are', () => {
  const f = fixture();
  f.entry.socket.bufferedAmount = 27; // the kernel takes nothing more: every message waits
  for (let i = 0; i < LIMITS.socketPendingMessages && !f.entry.state.closing; i++) f.guard.send(f.entry, { t: 'ice', candidate: {} });
  assert.equal(f.entry.state.closing, false);
  f.guard.send(f.entry, { t: 'ice', candidate: {} });
  assert.deepEqual([f.entry.state.closing, f.lines[0]?.event], [true, 'slow-reader-closed']);
});
