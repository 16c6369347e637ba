// Makes the desktop's icons from the page's 1024 x 1024 PNG icon: one PNG per
// size in the hicolor theme's layout, scaled as the Windows icon group is.
//   node make_icon_pngs.mjs <icon.png> <folder> <name>
//   -> <folder>/<N>x<N>/apps/<name>.png for N = 16, 24, 32, 48, 64, 128, 256
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { decodePng, encodePng, scale } from "./make_icon.mjs";

const SIZES = [16, 24, 32, 48, 64, 128, 256];

const [input, folder, name] = process.argv.slice(2);
if (!input || !folder || !name) {
  console.error("uso: node make_icon_pngs.mjs <icona.png> <cartella> <nome>");
  process.exit(2);
}
const source = decodePng(readFileSync(input));
for (const size of SIZES) {
  const dir = join(folder, `${size}x${size}`, "apps");
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, `${name}.png`), encodePng(size, scale(source, size)));
}
