// One JSON line per event: {"time", "level", "event", ...fields}. Callers never
// pass a PIN; `pin` fields are dropped here as a last guard.
export function makeLogger(write = (line) => process.stdout.write(`${line}\n`), base = {}) {
  return function log(event, fields = {}, level = 'info') {
    const { pin: _dropped, ...rest } = fields;
    write(JSON.stringify({ time: new Date().toISOString(), level, event, ...base, ...rest }));
  };
}
