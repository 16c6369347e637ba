// The key a source address is counted under by every per-address limit. An
// IPv4 address (also written IPv4-mapped, ::ffff:a.b.c.d) counts alone; an
// IPv6 address counts with its whole network of `prefixLength` bits, since one
// customer line is usually given a /64 and could otherwise rotate through it.
import { isIPv4, isIPv6 } from 'node:net';

/** The eight 16-bit groups of an IPv6 address (an IPv4 tail becomes two groups), or null. */
function groups(address) {
  const text = address.replace(/%.*$/, '');
  if (!isIPv6(text)) return null;
  const hex = text.replace(/(\d+)\.(\d+)\.(\d+)\.(\d+)$/, (_, a, b, c, d) =>
    `${((a << 8) | b).toString(16)}:${((c << 8) | d).toString(16)}`);
  const [left, right] = hex.includes('::') ? hex.split('::') : [hex, ''];
  const parse = (s) => (s ? s.split(':').map((p) => parseInt(p, 16)) : []);
  const l = parse(left);
  const r = parse(right);
  return [...l, ...new Array(8 - l.length - r.length).fill(0), ...r];
}

export function addressKey(address, prefixLength = 64) {
  if (typeof address !== 'string' || address === '') return 'unknown';
  if (isIPv4(address)) return address;
  const g = groups(address);
  if (!g) return address;
  if (g.slice(0, 5).every((x) => x === 0) && g[5] === 0xffff) {
    return `${g[6] >> 8}.${g[6] & 255}.${g[7] >> 8}.${g[7] & 255}`;
  }
  const kept = g.map((x, i) => {
    const bits = Math.max(0, Math.min(16, prefixLength - i * 16));
    return bits === 16 ? x : bits === 0 ? 0 : x & ((0xffff << (16 - bits)) & 0xffff);
  });
  return `${kept.map((x) => x.toString(16)).join(':')}/${prefixLength}`;
}
