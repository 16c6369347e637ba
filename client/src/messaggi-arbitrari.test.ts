/**
 * Properties of the whole page under any message from outside: the signaling
 * server's, and the operator's on `input` and `file`. Whatever arrives (any JSON
 * value, any text, any binary), no exception escapes a handler, control is never
 * on at the host while the user's consent box is unticked, and no file piece
 * reaches the host outside a reception it opened.
 */
import fc from 'fast-check';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { FakeHost, FakePeerConnection, FakeWebSocket, settle, setUpPage } from './fakes/page';
import { LOTTO_SCRITTURA } from './trasferimento';

/** Runs per property: each run loads a fresh page. */
const RUNS = 60;
/** A property's runs, and the shrinking of a failing one, take longer than one plain test. */
const PROPERTY_TIME_LIMIT_MS = 120_000;

let host: FakeHost;
let escaped: unknown[] = [];
const onRejection = (reason: unknown): void => void escaped.push(reason);

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  process.on('unhandledRejection', onRejection);
});
afterEach(() => {
  process.off('unhandledRejection', onRejection);
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// ---- What may arrive -------------------------------------------------------------------

/** Any text: well-formed, or with lone surrogates and any code unit. */
const anyText = fc.oneof(fc.string(), fc.string({ unit: 'binary' }), fc.string({ unit: 'binary-ascii' }));

/** Any binary message, as an ArrayBuffer or a typed array. */
const anyBinary = fc.oneof(
  fc.uint8Array({ maxLength: 64 }).map((b) => b.slice().buffer),
  fc.uint8Array({ maxLength: 64 }),
);

/** A JSON object of the given kinds under `key`, with any of `fields` holding any JSON value. */
function shaped(key: string, kinds: string[], fields: string[]): fc.Arbitrary<string> {
  return fc
    .record({
      kind: fc.oneof(fc.constantFrom(...kinds), fc.jsonValue()),
      rest: fc.dictionary(fc.oneof(fc.constantFrom(...fields), fc.string()), fc.jsonValue(), { maxKeys: 4 }),
    })
    .map(({ kind, rest }) => JSON.stringify({ ...rest, [key]: kind }));
}

/** Any message of a channel or socket: JSON of the protocol's shape, any JSON value, any text, any binary. */
function anyMessage(protocol: fc.Arbitrary<string>): fc.Arbitrary<unknown> {
  return fc.oneof(
    { arbitrary: protocol, weight: 4 },
    { arbitrary: fc.jsonValue().map((v) => JSON.stringify(v) ?? 'null'), weight: 1 },
    { arbitrary: anyText, weight: 1 },
    { arbitrary: anyBinary, weight: 1 },
  );
}

const signalingMessage = anyMessage(
  shaped(
    't',
    ['welcome', 'peer-joined', 'sdp', 'ice', 'peer-left', 'error'],
    ['iceServers', 'iceTransportPolicy', 'peerPresent', 'sdp', 'candidate', 'code', 'message'],
  ),
);
const inputMessage = anyMessage(
  shaped(
    'k',
    ['cfg', 'diag', 'clipget', 'clip', 'm', 'd', 'u', 'w', 'key', 'txt', 'reset'],
    ['x', 'y', 'b', 'dx', 'dy', 'key', 'down', 's', 'on', 'mode', 'w'],
  ),
);
const fileMessage = fc.oneof(
  { arbitrary: anyMessage(shaped('k', ['off', 'fine', 'stop', 'pick', 'ok', 'no'], ['nome', 'byte', 'motivo'])), weight: 3 },
  {
    arbitrary: fc
      .record({ nome: fc.oneof(fc.constantFrom('a.bin', 'relazione.pdf'), anyText), byte: fc.nat(1_000_000) })
      .map((o) => JSON.stringify({ k: 'off', ...o })),
    weight: 3,
  },
  { arbitrary: fc.constantFrom('{"k":"fine"}', '{"k":"stop"}'), weight: 3 },
  // A piece as large as a write batch: handed to the host at once when a reception is open.
  { arbitrary: fc.constant(null).map(() => new Uint8Array(LOTTO_SCRITTURA).buffer), weight: 3 },
);

/** One step of a run: a message from outside, or the user ticking or unticking the consent box. */
type Step = { message: unknown } | { consent: boolean };
const steps = (message: fc.Arbitrary<unknown>): fc.Arbitrary<Step[]> =>
  fc
    .tuple(
      fc.boolean(),
      fc.array(
        fc.oneof(
          { arbitrary: message.map((m): Step => ({ message: m })), weight: 5 },
          { arbitrary: fc.boolean().map((c): Step => ({ consent: c })), weight: 1 },
        ),
        { maxLength: 25 },
      ),
    )
    .map(([consent, rest]) => [{ consent }, ...rest]);

// ---- Driving the page ----------------------------------------------------------------------

const consentBox = () => document.getElementById('allowControl') as HTMLInputElement;

/** A fresh page, started, registered and joined by an operator whose channels are open. */
async function pageWithOperator(): Promise<{ ws: FakeWebSocket; pc: FakePeerConnection }> {
  ({ host } = setUpPage());
  await import('./main');
  escaped = [];
  (document.getElementById('start') as HTMLButtonElement).click();
  await settle();
  const ws = FakeWebSocket.latest();
  ws.open();
  ws.receive({ t: 'welcome', iceServers: [], peerPresent: false });
  ws.receive({ t: 'peer-joined' });
  await settle();
  const pc = FakePeerConnection.latest();
  pc.channel('input').open();
  pc.channel('file').open();
  await settle();
  return { ws, pc };
}

function deliver(target: EventTarget, data: unknown): void {
  target.dispatchEvent(new MessageEvent('message', { data }));
}

function setConsent(on: boolean): void {
  consentBox().checked = on;
  consentBox().dispatchEvent(new Event('change'));
}

/** The host's control switch as the page last set it (off until set). */
function hostControl(): boolean {
  const last = host.calls.filter(([command]) => command === 'set_control_enabled').at(-1);
  return last?.[1].enabled === true;
}

/** Runs the steps; after each, nothing has escaped and control at the host follows the box. */
async function run(steps: Step[], target: () => EventTarget, afterStep: (consentBefore: boolean, callsBefore: number) => void): Promise<void> {
  for (const step of steps) {
    const consentBefore = consentBox().checked;
    const callsBefore = host.calls.length;
    if ('consent' in step) setConsent(step.consent);
    else expect(() => deliver(target(), step.message)).not.toThrow();
    await settle();
    expect(escaped).toEqual([]);
    expect(hostControl() && !consentBox().checked).toBe(false);
    afterStep(consentBefore, callsBefore);
  }
}

// ---- Properties ----------------------------------------------------------------------------

describe('any message from outside', () => {
  test('signaling: nothing escapes, and control stays off without the user', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(signalingMessage, { maxLength: 25 }), async (messages) => {
        const { ws } = await pageWithOperator();
        await run(
          messages.map((message) => ({ message })),
          () => ws,
          () => undefined,
        );
        expect(host.calls).not.toContainEqual(['set_control_enabled', { enabled: true }]);
      }),
      { numRuns: RUNS },
    );
  }, PROPERTY_TIME_LIMIT_MS);

  test('input: nothing escapes; without consent nothing reaches the machine or the clipboard', async () => {
    const acting = new Set(['inject_input', 'leggi_appunti', 'scrivi_appunti']);
    await fc.assert(
      fc.asyncProperty(steps(inputMessage), async (run_) => {
        const { pc } = await pageWithOperator();
        await run(
          run_,
          () => pc.channel('input'),
          (consentBefore, callsBefore) => {
            if (consentBefore) return;
            const acted = host.calls.slice(callsBefore).filter(([command]) => acting.has(command));
            expect(acted).toEqual([]);
          },
        );
      }),
      { numRuns: RUNS },
    );
  }, PROPERTY_TIME_LIMIT_MS);

  test('file: nothing escapes; no piece reaches the host outside a reception it opened', async () => {
    await fc.assert(
      fc.asyncProperty(steps(fileMessage), async (run_) => {
        const { pc } = await pageWithOperator();
        await run(
          run_,
          () => pc.channel('file'),
          (consentBefore, callsBefore) => {
            if (!consentBefore) expect(host.commands().slice(callsBefore)).not.toContain('file_apri');
          },
        );
        // The host's calls, in order: a piece only between an opening and its end.
        let open = false;
        for (const command of host.commands()) {
          if (command === 'file_apri') open = true;
          else if (command === 'file_chiudi' || command === 'file_annulla') open = false;
          else if (command === 'file_pezzo') expect(open).toBe(true);
        }
      }),
      // A reception that opens and then meets a piece after its end takes several steps to build.
      { numRuns: 2 * RUNS },
    );
  }, PROPERTY_TIME_LIMIT_MS);
});
