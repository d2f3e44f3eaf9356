import { describe, expect, it } from 'vitest';
import {
  advance,
  contentBox,
  neckSize,
  outlinePath,
  panelHeight,
  quickList,
  spring,
  springStep,
  wantedHeight,
} from '../src/rules/quick.js';

describe('quick panel geometry', () => {
  it('wants a height by its content and stays inside the window', () => {
    const cases = [
      ['list', 1, 900, 161],
      ['list', 0, 900, 209],
      ['list', 30, 900, 540],
      ['list', 8, 500, 400],
      ['list', 8, 200, 120],
      ['locked', 0, 900, 380],
      ['setup', 0, 900, 280],
      ['unknown', 0, 900, 200],
    ];
    for (const [content, rows, win, h] of cases) {
      expect(panelHeight(wantedHeight(content, rows), win), `${content} ${rows} ${win}`).toBe(h);
    }
  });

  it('steps a spring velocity first, then value', () => {
    const s = spring(0, 360, 300, 24);
    springStep(s, 0.01);
    expect(s.velocity).toBeCloseTo(1080, 10);
    expect(s.value).toBeCloseTo(10.8, 10);
    springStep(s, 0.01);
    // a = 300 × (360 − 10.8) − 24 × 1080 = 78840
    expect(s.velocity).toBeCloseTo(1868.4, 6);
    expect(s.value).toBeCloseTo(29.484, 6);
  });

  it('advances in fixed steps, holds the height while its delay runs, and caps a frame at 0.05 s', () => {
    const w = spring(0, 360, 300, 24);
    const h = spring(60, 200, 220, 24);
    const delay = advance(w, h, 0.06, 0.03);
    expect(delay).toBeCloseTo(0.03, 10);
    expect(h.value).toBe(60);
    expect(w.value).toBeGreaterThan(0);
    const a = spring(0, 360, 300, 24);
    const b = spring(0, 360, 300, 24);
    advance(a, spring(0, 0, 1, 1), 0, 1);
    advance(b, spring(0, 0, 1, 1), 0, 0.05);
    expect(a.value).toBeCloseTo(b.value, 10);
  });

  it('draws the flared outline to two decimals', () => {
    expect(outlinePath(0.4, 100, 300, 16)).toBe(null);
    expect(outlinePath(100, 0.5, 300, 16)).toBe(null);
    expect(outlinePath(360, 200, 300, 16)).toBe(
      'M0 176 C0 189.92 6.72 200 16 200 L338 200 A22 22 0 0 1 360 222 L360 378 A22 22 0 0 1 338 400 L16 400 C6.72 400 0 410.08 0 424 Z',
    );
    // Narrow: the radius is half the width and the neck stops at w − r.
    expect(outlinePath(20, 200, 300, 16)).toBe(
      'M0 176 C0 189.92 4.2 200 10 200 L10 200 A10 10 0 0 1 20 210 L20 390 A10 10 0 0 1 10 400 L10 400 C4.2 400 0 410.08 0 424 Z',
    );
    expect(neckSize(0)).toBe(16);
    expect(neckSize(-1000)).toBeCloseTo(30, 10);
    expect(neckSize(10000)).toBe(56);
  });

  it('places and fades the content box', () => {
    expect(contentBox(360, 200, 300, 200, 0.72)).toEqual({ top: 200, height: 200, shift: 0, opacity: '1.000' });
    expect(contentBox(180, 200, 300, 200, 0.72).opacity).toBe('0.000');
    expect(contentBox(324, 60, 300, 200, 0.72)).toEqual({ top: 270, height: 60, shift: -18, opacity: '0.321' });
    expect(contentBox(0, 0, 300, 200, 0.3)).toEqual({ top: 299.5, height: 1, shift: -180, opacity: '0.000' });
  });
});

describe('quick panel list', () => {
  const acct = (id, fields = {}) => ({ id, issuer: id, accountName: '', website: '', note: '', favorite: false, lastUsedAt: null, ...fields });

  it('ranks favourites, then recent use, then vault order', () => {
    const accounts = [
      acct('plain1'),
      acct('used-old', { lastUsedAt: 100 }),
      acct('fav', { favorite: true }),
      acct('fav-used', { favorite: true, lastUsedAt: 50 }),
      acct('used-new', { lastUsedAt: 200 }),
      acct('plain2'),
    ];
    expect(quickList(accounts, '').map((a) => a.id)).toEqual(['fav-used', 'fav', 'used-new', 'used-old', 'plain1', 'plain2']);
  });

  it('searches issuer, account name and website but not the note, before taking 30', () => {
    const many = Array.from({ length: 40 }, (_, i) => acct(`a${i}`, { lastUsedAt: i }));
    expect(quickList(many, '').length).toBe(30);
    expect(quickList(many, '').at(0).id).toBe('a39');
    const hidden = [...many, acct('zz', { website: 'Example.COM' }), acct('yy', { note: 'example' })];
    expect(quickList(hidden, ' example ').map((a) => a.id)).toEqual(['zz']);
    expect(quickList(many, 'a3').map((a) => a.id)).toEqual(['a39', 'a38', 'a37', 'a36', 'a35', 'a34', 'a33', 'a32', 'a31', 'a30', 'a3']);
  });

  it('keeps the frozen order while copying, without accounts that disappeared', () => {
    const accounts = [acct('a', { lastUsedAt: 999 }), acct('b'), acct('c')];
    expect(quickList(accounts, '', { frozen: ['b', 'gone', 'a', 'c'] }).map((a) => a.id)).toEqual(['b', 'a', 'c']);
  });
});
