// A log line per key and window for events a flood can repeat: the first is
// written, the rest of the window are counted and reported by the next line.
import { monotonicNow } from './clock.mjs';

export function createLogThrottle(log, windowMs, now = monotonicNow) {
  /** key → { until, count } of the current window */
  const noted = new Map();
  return function note(key, event, fields, level = 'warn', countName = 'refusedSinceLastLine') {
    const t = now();
    const n = noted.get(key);
    if (n && n.until > t) {
      n.count += 1;
      return;
    }
    if (noted.size > 10_000) for (const [k, v] of noted) if (v.until <= t) noted.delete(k);
    noted.set(key, { until: t + windowMs, count: 1 });
    log(event, { ...fields, [countName]: n ? n.count : 0 }, level);
  };
}
