// Makes the executable's icon group from the page's 1024 x 1024 PNG icon:
// six images (16, 24, 32, 48, 64 and 256 pixels), each scaled by averaging the
// source area it covers (with premultiplied alpha, so transparent edges keep
// their colour). The 256-pixel image is stored as PNG, the others as 32-bit
// bitmaps, which every Windows version reads.
//   node make_icon.mjs <icon.png> <out.ico>
import { readFileSync, writeFileSync, renameSync } from "node:fs";
import { inflateSync, deflateSync } from "node:zlib";

const SIZES = [16, 24, 32, 48, 64, 256];

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG into RGBA bytes.
export function decodePng(file) {
  const sig = [137, 80, 78, 71, 13, 10, 26, 10];
  if (!sig.every((b, i) => file[i] === b)) throw new Error("not a PNG file");
  let at = 8, width = 0, height = 0, colorType = -1;
  const idat = [];
  while (at + 8 <= file.length) {
    const len = file.readUInt32BE(at);
    const type = file.toString("latin1", at + 4, at + 8);
    const data = file.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      colorType = data[9];
      if (data[8] !== 8 || (colorType !== 2 && colorType !== 6) || data[12] !== 0)
        throw new Error("only 8-bit, non-interlaced RGB or RGBA PNG files are supported");
    } else if (type === "IDAT") {
      idat.push(data);
    } else if (type === "IEND") {
      break;
    }
    at += 12 + len;
  }
  const channels = colorType === 6 ? 4 : 3;
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  if (raw.length < height * (stride + 1)) throw new Error("PNG image data is truncated");
  const rows = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = rows.subarray(y * stride, (y + 1) * stride);
    const prev = y > 0 ? rows.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = prev[i];
      const c = i >= channels ? prev[i - channels] : 0;
      let p;
      switch (filter) {
        case 0: p = 0; break;
        case 1: p = a; break;
        case 2: p = b; break;
        case 3: p = (a + b) >> 1; break;
        case 4: {
          const e = a + b - c, pa = Math.abs(e - a), pb = Math.abs(e - b), pc = Math.abs(e - c);
          p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`unknown PNG filter ${filter}`);
      }
      out[i] = (line[i] + p) & 0xff;
    }
  }
  const rgba = Buffer.alloc(width * height * 4);
  for (let i = 0, j = 0; i < width * height; i++, j += channels) {
    rgba[i * 4] = rows[j];
    rgba[i * 4 + 1] = rows[j + 1];
    rgba[i * 4 + 2] = rows[j + 2];
    rgba[i * 4 + 3] = channels === 4 ? rows[j + 3] : 255;
  }
  return { width, height, rgba };
}

// Weights of the source pixels that target pixel t covers, for n -> m.
function coverage(n, m) {
  const scale = n / m;
  return Array.from({ length: m }, (_, t) => {
    const from = t * scale, to = (t + 1) * scale, parts = [];
    for (let s = Math.floor(from); s < Math.min(n, Math.ceil(to)); s++) {
      const w = Math.min(to, s + 1) - Math.max(from, s);
      if (w > 0) parts.push([s, w / scale]);
    }
    return parts;
  });
}

// Area-average scaling of a square RGBA image to size x size.
export function scale({ width, height, rgba }, size) {
  const cols = coverage(width, size), rows = coverage(height, size);
  // Premultiplied, horizontal pass first.
  const mid = new Float64Array(size * height * 4);
  for (let y = 0; y < height; y++)
    for (let x = 0; x < size; x++)
      for (const [s, w] of cols[x]) {
        const i = (y * width + s) * 4, o = (y * size + x) * 4, al = rgba[i + 3] / 255;
        mid[o] += rgba[i] * al * w;
        mid[o + 1] += rgba[i + 1] * al * w;
        mid[o + 2] += rgba[i + 2] * al * w;
        mid[o + 3] += rgba[i + 3] * w;
      }
  const out = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      let r = 0, g = 0, b = 0, a = 0;
      for (const [s, w] of rows[y]) {
        const i = (s * size + x) * 4;
        r += mid[i] * w; g += mid[i + 1] * w; b += mid[i + 2] * w; a += mid[i + 3] * w;
      }
      const o = (y * size + x) * 4, al = a / 255;
      out[o] = al > 0 ? Math.min(255, Math.round(r / al)) : 0;
      out[o + 1] = al > 0 ? Math.min(255, Math.round(g / al)) : 0;
      out[o + 2] = al > 0 ? Math.min(255, Math.round(b / al)) : 0;
      out[o + 3] = Math.min(255, Math.round(a));
    }
  return out;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, "latin1");
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}

export function encodePng(size, rgba) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8; ihdr[9] = 6;
  const raw = Buffer.alloc(size * (size * 4 + 1));
  for (let y = 0; y < size; y++) rgba.copy(raw, y * (size * 4 + 1) + 1, y * size * 4, (y + 1) * size * 4);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk("IHDR", ihdr), chunk("IDAT", deflateSync(raw, { level: 9 })), chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A 32-bit icon bitmap: header (height doubled for the mask), BGRA rows from
// the bottom up, then the 1-bit mask (all zero: the alpha channel decides).
export function encodeBitmap(size, rgba) {
  const header = Buffer.alloc(40);
  header.writeUInt32LE(40, 0);
  header.writeInt32LE(size, 4);
  header.writeInt32LE(size * 2, 8);
  header.writeUInt16LE(1, 12);
  header.writeUInt16LE(32, 14);
  const pixels = Buffer.alloc(size * size * 4);
  for (let y = 0; y < size; y++)
    for (let x = 0; x < size; x++) {
      const i = (y * size + x) * 4, o = ((size - 1 - y) * size + x) * 4;
      pixels[o] = rgba[i + 2]; pixels[o + 1] = rgba[i + 1]; pixels[o + 2] = rgba[i]; pixels[o + 3] = rgba[i + 3];
    }
  header.writeUInt32LE(pixels.length, 20);
  const maskStride = Math.ceil(size / 32) * 4;
  return Buffer.concat([header, pixels, Buffer.alloc(maskStride * size)]);
}

export function makeIco(source) {
  const images = SIZES.map((size) => {
    const rgba = scale(source, size);
    return { size, data: size >= 256 ? encodePng(size, rgba) : encodeBitmap(size, rgba) };
  });
  const dir = Buffer.alloc(6 + 16 * images.length);
  dir.writeUInt16LE(1, 2);
  dir.writeUInt16LE(images.length, 4);
  let offset = dir.length;
  images.forEach(({ size, data }, n) => {
    const e = 6 + 16 * n;
    dir[e] = size >= 256 ? 0 : size;
    dir[e + 1] = size >= 256 ? 0 : size;
    dir.writeUInt16LE(1, e + 4);
    dir.writeUInt16LE(32, e + 6);
    dir.writeUInt32LE(data.length, e + 8);
    dir.writeUInt32LE(offset, e + 12);
    offset += data.length;
  });
  return Buffer.concat([dir, ...images.map((i) => i.data)]);
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split("/").pop())) {
  const [input, output] = process.argv.slice(2);
  if (!input || !output) {
    console.error("uso: node make_icon.mjs <icona.png> <uscita.ico>");
    process.exit(2);
  }
  const source = decodePng(readFileSync(input));
  if (source.width !== source.height) throw new Error("the icon must be square");
  // Written whole under a temporary name, so a failed run leaves no partial icon.
  writeFileSync(output + ".tmp", makeIco(source));
  renameSync(output + ".tmp", output);
}
