import { spawnSync } from 'node:child_process';
import { crc32, deflateSync, inflateSync } from 'node:zlib';
import { X_SCREEN_GRAB } from './paths';

/** An RGB picture, 3 bytes per pixel, rows top to bottom. */
export interface Picture {
  width: number;
  height: number;
  rgb: Uint8Array;
}

export function pixel(p: Picture, x: number, y: number): [number, number, number] {
  const i = (y * p.width + x) * 3;
  return [p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]];
}

/** What the X server shows in a rectangle of the screen, whoever drew it. */
export function grabScreen(display: string, x: number, y: number, width: number, height: number): Picture {
  const r = spawnSync(X_SCREEN_GRAB, [String(x), String(y), String(width), String(height)], {
    env: { ...process.env, DISPLAY: display },
    maxBuffer: 64 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`x_screen_grab: ${r.status}`);
  return decodePpm(r.stdout);
}

/** A binary PPM ("P6", 8-bit) as x_screen_grab writes it. */
export function decodePpm(data: Buffer): Picture {
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(data.subarray(0, 64).toString('latin1'));
  if (!header) throw new Error('not a P6 picture');
  const width = Number(header[1]);
  const height = Number(header[2]);
  return { width, height, rgb: new Uint8Array(data.subarray(header[0].length, header[0].length + width * height * 3)) };
}

/** A non-interlaced 8-bit RGB or RGBA PNG, as DevTools screenshots are. */
export function decodePng(data: Buffer): Picture {
  if (data.readUInt32BE(0) !== 0x89504e47) throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat: Buffer[] = [];
  while (at < data.length) {
    const length = data.readUInt32BE(at);
    const type = data.toString('latin1', at + 4, at + 8);
    const body = data.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const depth = body[8];
      const colour = body[9];
      if (depth !== 8 || (colour !== 2 && colour !== 6) || body[12] !== 0) throw new Error('unsupported PNG');
      channels = colour === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const rows = new Uint8Array(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const up = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : new Uint8Array(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = up[i];
      const c = i >= channels ? up[i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[i] = v & 0xff;
    }
  }
  const rgb = new Uint8Array(width * height * 3);
  for (let i = 0, j = 0; i < width * height; i++, j += channels) {
    rgb[i * 3] = rows[j];
    rgb[i * 3 + 1] = rows[j + 1];
    rgb[i * 3 + 2] = rows[j + 2];
  }
  return { width, height, rgb };
}

/**
 * Share of the pixels of a region of `a` (at ax, ay) that differ from the same
 * region of `b` (at bx, by) by more than `tolerance` in some channel, looking
 * at every `step`-th pixel in both directions.
 */
export function differingShare(
  a: Picture,
  ax: number,
  ay: number,
  b: Picture,
  bx: number,
  by: number,
  width: number,
  height: number,
  step = 1,
  tolerance = 24,
): number {
  let differing = 0;
  let seen = 0;
  for (let y = 0; y < height; y += step)
    for (let x = 0; x < width; x += step) {
      const p = pixel(a, ax + x, ay + y);
      const q = pixel(b, bx + x, by + y);
      seen++;
      if (Math.abs(p[0] - q[0]) > tolerance || Math.abs(p[1] - q[1]) > tolerance || Math.abs(p[2] - q[2]) > tolerance) differing++;
    }
  return seen === 0 ? 0 : differing / seen;
}

/** The text OCR reads in a picture file of one line of text (tesseract, Italian data), or null without tesseract. */
export function readLine(path: string): string | null {
  const r = spawnSync('tesseract', [path, 'stdout', '-l', 'ita', '--psm', '7'], { encoding: 'utf8', timeout: 60_000 });
  if (r.error) return null;
  if (r.status !== 0) throw new Error(`tesseract ${path}: ${r.stderr}`);
  return r.stdout.trim();
}

/** A part of a picture. */
export function crop(p: Picture, x: number, y: number, width: number, height: number): Picture {
  const rgb = new Uint8Array(width * height * 3);
  for (let row = 0; row < height; row++)
    rgb.set(p.rgb.subarray(((y + row) * p.width + x) * 3, ((y + row) * p.width + x + width) * 3), row * width * 3);
  return { width, height, rgb };
}

/** An 8-bit RGB PNG of the picture, for pictures a person looks at afterwards and for OCR. */
export function encodePng(p: Picture): Buffer {
  const chunk = (type: string, body: Buffer): Buffer => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), body])) >>> 0, 0);
    return Buffer.concat([head, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(p.width, 0);
  ihdr.writeUInt32BE(p.height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const raw = Buffer.alloc(p.height * (p.width * 3 + 1));
  for (let y = 0; y < p.height; y++) raw.set(p.rgb.subarray(y * p.width * 3, (y + 1) * p.width * 3), y * (p.width * 3 + 1) + 1);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

/** The picture with each pixel `scale` times in both directions (small text reads better with OCR). */
export function enlarge(p: Picture, scale: number): Picture {
  const width = p.width * scale;
  const rgb = new Uint8Array(width * p.height * scale * 3);
  for (let y = 0; y < p.height * scale; y++)
    for (let x = 0; x < width; x++) rgb.set(pixel(p, Math.floor(x / scale), Math.floor(y / scale)), (y * width + x) * 3);
  return { width, height: p.height * scale, rgb };
}

/** The white box at the right end of a picture of the host's bar (its button), as the user sees it. */
export function drawnButton(p: Picture): { left: number; top: number; right: number; bottom: number } | null {
  const white = (px: number, py: number) => pixel(p, px, py).every((c) => c === 255);
  const mid = Math.floor(p.height / 2);
  let right = p.width - 1;
  while (right > 0 && !white(right, mid)) right--;
  if (right <= p.width / 2) return null;
  let top = mid;
  let bottom = mid;
  while (top > 0 && white(right, top - 1)) top--;
  while (bottom < p.height - 1 && white(right, bottom + 1)) bottom++;
  let left = right;
  while (left > 0 && white(left - 1, top)) left--;
  return { left, top, right, bottom };
}
