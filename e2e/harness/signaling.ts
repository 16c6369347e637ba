import { Proc, until } from './processes';
import { ROOT, SIGNALING_ORIGIN, SIGNALING_PORT } from './paths';

/** The local signaling server of tools/, on the port the test build's page uses. */
export class Signaling {
  private constructor(readonly proc: Proc) {}

  /** `env`: the server's own settings (SIGNALING_ICE_POLICY, …), beside the port. */
  static async start(env: Record<string, string> = {}): Promise<Signaling> {
    const proc = new Proc('node', [`${ROOT}/tools/signaling-server.mjs`], {
      env: { ...process.env, ...env, SIGNALING_PORT: String(SIGNALING_PORT) },
    });
    await until(
      async () => (await fetch(`${SIGNALING_ORIGIN}/api/branding`).then(() => true, () => undefined)) || undefined,
      'signaling server',
    );
    return new Signaling(proc);
  }

  stop(): Promise<void> {
    return this.proc.stop();
  }
}
