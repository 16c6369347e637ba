// Names the service shows to the user at the machine (the operator's display
// name, the helpdesk's): text from a file or a setting, so cleaned before it
// leaves. Control characters (C0, DEL, C1), line and paragraph separators,
// lone surrogates and the marks that change the direction of the text are
// dropped (they could make a line read otherwise than it is written); the ends
// are trimmed and the text cut to MAX_NAME code points; nothing left is no name.

export const MAX_NAME = 80;

const BIDI = new Set([0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069]);

function dropped(cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp === 0x2028 || cp === 0x2029 || (cp >= 0xd800 && cp <= 0xdfff) || BIDI.has(cp);
}

/** The name as it may be shown, or undefined when there is none. */
export function cleanName(value) {
  if (typeof value !== 'string') return undefined;
  let kept = '';
  for (const c of value) if (!dropped(c.codePointAt(0))) kept += c;
  const name = Array.from(kept.trim()).slice(0, MAX_NAME).join('').trimEnd();
  return name === '' ? undefined : name;
}
