// @vitest-environment node
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { inflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { IN, OUT_BOTTOM, OUT_SIDE, OUT_TOP, RADIUS, SCALE, SCHEMES, assets, rows } from '../scripts/card-shadow.mjs';

const css = readFileSync(join(assets, '..', 'styles', 'app.css'), 'utf8');

function rule(selector) {
  const at = css.indexOf(`\n${selector} {`);
  expect(at, selector).toBeGreaterThanOrEqual(0);
  return css.slice(at, css.indexOf('\n}', at));
}

// [down, blur, alpha] of each outer shadow in a box-shadow list.
function outerShadows(list) {
  return list
    .split(/,\s*/)
    .filter((s) => !s.startsWith('inset'))
    .map((s) => {
      const [, down, blur, color] = s.match(/^0 (\d+)px (\d+)px #[0-9a-f]{6}([0-9a-f]{2})$/);
      return [Number(down), Number(blur), parseInt(color, 16) / 255];
    });
}

function declared(block, name) {
  return block.match(new RegExp(`${name}: ([^;]+);`))[1];
}

// The image data of a PNG written by the script: its IDAT chunks, inflated.
function pngRows(file) {
  const bytes = readFileSync(file);
  const data = [];
  for (let at = 8; at < bytes.length; ) {
    const length = bytes.readUInt32BE(at);
    if (bytes.toString('ascii', at + 4, at + 8) === 'IDAT') data.push(bytes.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  return inflateSync(Buffer.concat(data));
}

describe('the code card shadow picture', () => {
  const light = rule(':root');
  const dark = css.slice(css.indexOf('@media (prefers-color-scheme: dark)'));

  it('holds the shadows the styles name for each scheme', () => {
    expect(outerShadows(declared(light, '--shadow-card'))).toEqual(SCHEMES.light);
    expect(outerShadows(declared(dark, '--shadow-card'))).toEqual(SCHEMES.dark);
    // What the picture leaves out stays a (blur-free) box-shadow.
    expect(declared(dark, '--card-edge')).toBe('inset 0 1px 0 #ffffff0d');
    expect(declared(dark, '--card-shadow')).toContain('card-shadow-dark.png');
    expect(declared(light, '--card-shadow')).toContain('card-shadow-light.png');
  });

  it('is cut as the card draws it, on a box tall enough for both corners', () => {
    const card = rule('.code-card');
    const slices = [OUT_TOP + IN, OUT_SIDE + IN, OUT_BOTTOM + IN, OUT_SIDE + IN];
    expect(declared(card, 'border-image')).toBe(
      `var(--card-shadow) ${slices.map((n) => n * SCALE).join(' ')} / ${slices.map((n) => `${n}px`).join(' ')}` +
        ` / ${OUT_TOP}px ${OUT_SIDE}px ${OUT_BOTTOM}px ${OUT_SIDE}px`,
    );
    expect(declared(card, 'border-radius')).toBe(`${RADIUS}px`);
    expect(parseInt(declared(card, 'min-height'), 10)).toBeGreaterThanOrEqual(2 * IN);
    expect(declared(card, 'box-shadow')).toBe('var(--card-edge)');
  });

  it.each(Object.keys(SCHEMES))('in %s mode is the picture the script draws', (scheme) => {
    const stored = pngRows(join(assets, `card-shadow-${scheme}.png`));
    expect(stored.equals(rows(scheme))).toBe(true);
  });
});
