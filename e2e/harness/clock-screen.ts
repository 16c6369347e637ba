import { X_CLOCK_PAINTER } from './paths';
import { Proc } from './processes';
import { Signaling } from './signaling';
import { XServer } from './xserver';

/**
 * The stage of the frame-age measurements: a 1920×1080 X server on which the clock
 * painter keeps drawing the time, and a signaling server.
 */
export interface ClockScreen {
  display: string;
  stop(): Promise<void>;
}

/** The same stage where nothing moves: a 1920×1080 X server and a signaling server. */
export async function startStillScreen(): Promise<ClockScreen> {
  const x = await XServer.start('1920x1080x24');
  const signaling = await Signaling.start();
  return {
    display: x.display,
    async stop() {
      await signaling.stop();
      await x.stop();
    },
  };
}

export async function startClockScreen(): Promise<ClockScreen> {
  const x = await XServer.start('1920x1080x24');
  const signaling = await Signaling.start();
  const painter = new Proc(X_CLOCK_PAINTER, [], { env: { ...process.env, DISPLAY: x.display } });
  return {
    display: x.display,
    async stop() {
      await painter.stop();
      await signaling.stop();
      await x.stop();
    },
  };
}
