// The time of day as the console shows it beside its lines: Italian 24-hour "hh:mm:ss",
// the same whatever language the browser speaks.

const due = (n) => String(n).padStart(2, '0');

/** "09:05:03" for 9:05:03 in the morning, "21:05:03" in the evening (local time). */
export function oraItaliana(quando = new Date()) {
  return `${due(quando.getHours())}:${due(quando.getMinutes())}:${due(quando.getSeconds())}`;
}
