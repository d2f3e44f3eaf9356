// Draws the code card's shadow once, as a nine-slice picture, for light and dark mode:
//
//   node scripts/card-shadow.mjs   (writes src/assets/card-shadow-light.png and -dark.png)
//
// A blurred box-shadow is blurred again at every repaint of any part of its box, and the code
// card repaints every second (its countdown) and at every frame of a new code's entrance. The
// picture holds the same shadows, made as box-shadow makes them (the rounded box moved by the
// offset, blurred with a standard deviation of half the blur radius, cut out where the box
// is), and the card shows it as a border image drawn outside its box; the page then only
// copies pixels. The geometry below must match `.code-card` in styles/app.css.
import { writeFileSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SCALE = 2; // pixels per CSS pixel: sharp on double-density screens
export const RADIUS = 16; // the card's border radius
// How far the picture reaches outside the box (top, side, bottom) and into it from each edge.
// Three standard deviations of the widest shadow (dark mode: 30 px blur, 10 px down) hold all
// of it that an 8-bit picture can show; inside, the corner's curve plus its blur.
export const OUT_TOP = 35;
export const OUT_SIDE = 45;
export const OUT_BOTTOM = 55;
export const IN = RADIUS + 45;
const MIDDLE = 2; // the stretched part in the middle of each edge

// box-shadow lists, first on top: [down, blur radius, alpha]
export const SCHEMES = {
  light: [
    [1, 2, 0x0a / 255],
    [8, 24, 0x0d / 255],
  ],
  dark: [[10, 30, 0x40 / 255]],
};

const boxSize = 2 * IN + MIDDLE;
export const width = (OUT_SIDE * 2 + boxSize) * SCALE;
export const height = (OUT_TOP + boxSize + OUT_BOTTOM) * SCALE;

// How much of the pixel around (x, y) (device pixels) the rounded box covers, with its top left
// corner at (left, top) in CSS pixels.
function coverage(x, y, left, top) {
  const r = RADIUS * SCALE;
  const half = (boxSize * SCALE) / 2;
  const cx = (left + boxSize / 2) * SCALE;
  const cy = (top + boxSize / 2) * SCALE;
  const qx = Math.abs(x - cx) - (half - r);
  const qy = Math.abs(y - cy) - (half - r);
  const outside = Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
  return Math.min(1, Math.max(0, 0.5 - outside));
}

function gaussian(sigma) {
  const reach = Math.ceil(3 * sigma);
  const kernel = new Float64Array(2 * reach + 1);
  let sum = 0;
  for (let i = -reach; i <= reach; i += 1) {
    kernel[i + reach] = Math.exp(-(i * i) / (2 * sigma * sigma));
    sum += kernel[i + reach];
  }
  return { reach, kernel: kernel.map((v) => v / sum) };
}

function blur(plane, sigma) {
  const { reach, kernel } = gaussian(sigma);
  const pass = (source, along, across, at) => {
    const out = new Float64Array(source.length);
    for (let b = 0; b < across; b += 1) {
      for (let a = 0; a < along; a += 1) {
        let v = 0;
        for (let k = -reach; k <= reach; k += 1) {
          const t = a + k;
          if (t >= 0 && t < along) v += kernel[k + reach] * source[at(t, b)];
        }
        out[at(a, b)] = v;
      }
    }
    return out;
  };
  const rows = pass(plane, width, height, (x, y) => y * width + x);
  return pass(rows, height, width, (y, x) => y * width + x);
}

function shadowAlpha(shadows) {
  const alpha = new Float64Array(width * height);
  // Painted bottom-most first, each later one over it.
  for (const [down, blurRadius, strength] of [...shadows].reverse()) {
    const shape = new Float64Array(width * height);
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        shape[y * width + x] = coverage(x + 0.5, y + 0.5, OUT_SIDE, OUT_TOP + down);
      }
    }
    const soft = blurRadius > 0 ? blur(shape, (blurRadius / 2) * SCALE) : shape;
    for (let i = 0; i < alpha.length; i += 1) {
      const a = soft[i] * strength;
      alpha[i] = a + alpha[i] * (1 - a);
    }
  }
  // Nothing under the box itself.
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      alpha[y * width + x] *= 1 - coverage(x + 0.5, y + 0.5, OUT_SIDE, OUT_TOP);
    }
  }
  return alpha;
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'ascii');
  const tail = Buffer.alloc(4);
  tail.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, tail]);
}

// The picture's rows as a PNG stores them before compression: each row a filter byte (none)
// and black pixels with the shadows' alpha.
export function rows(scheme) {
  const alpha = shadowAlpha(SCHEMES[scheme]);
  const raw = Buffer.alloc(height * (1 + width * 4));
  for (let y = 0; y < height; y += 1) {
    const row = y * (1 + width * 4);
    for (let x = 0; x < width; x += 1) raw[row + 1 + x * 4 + 3] = Math.round(alpha[y * width + x] * 255);
  }
  return raw;
}

// An 8-bit RGBA PNG of those rows.
function png(raw) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', header),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

export const assets = join(dirname(fileURLToPath(import.meta.url)), '..', 'src', 'assets');

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  for (const scheme of Object.keys(SCHEMES)) {
    writeFileSync(join(assets, `card-shadow-${scheme}.png`), png(rows(scheme)));
  }
  console.log(
    `${width}x${height} px; slices ${(OUT_TOP + IN) * SCALE} ${(OUT_SIDE + IN) * SCALE} ${(OUT_BOTTOM + IN) * SCALE}` +
      ` ${(OUT_SIDE + IN) * SCALE}; widths ${OUT_TOP + IN} ${OUT_SIDE + IN} ${OUT_BOTTOM + IN} px`,
  );
}
