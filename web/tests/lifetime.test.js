import { describe, expect, it } from 'vitest';
import { lifetime, rulerTicks } from '../src/rules/lifetime.js';

const at = 1_000_000;

describe('lifetime of a code', () => {
  const cases = [
    { name: 'fresh answer', remainingMs: 12_000, elapsed: 0, seconds: 12, fraction: 0.4, warning: false },
    { name: 'rounds up to whole seconds', remainingMs: 12_000, elapsed: 100, seconds: 12, fraction: 11.9 / 30, warning: false },
    { name: 'six seconds is not yet a warning', remainingMs: 6_000, elapsed: 0, seconds: 6, fraction: 0.2, warning: false },
    { name: 'five seconds and a bit rounds to six', remainingMs: 5_001, elapsed: 0, seconds: 6, fraction: 5.001 / 30, warning: false },
    { name: 'five seconds warns', remainingMs: 6_000, elapsed: 1_000, seconds: 5, fraction: 5 / 30, warning: true },
    { name: 'a clock older than the answer adds no time', remainingMs: 12_000, elapsed: -80, seconds: 12, fraction: 0.4, warning: false },
    { name: 'interpolated past the end stays at 0', remainingMs: 2_000, elapsed: 9_000, seconds: 0, fraction: 0, warning: true },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const life = lifetime({ id: 'a', code: '123456', period: 30, remainingMs: c.remainingMs }, at, at + c.elapsed);
      expect(life.seconds).toBe(c.seconds);
      expect(life.fraction).toBeCloseTo(c.fraction, 6);
      expect(life.warning).toBe(c.warning);
      expect(life.remainingMs).toBeGreaterThanOrEqual(0);
    });
  }

  it('draws the ring at the whole seconds shown, so that it moves once a second', () => {
    const cases = [
      { remainingMs: 12_000, elapsed: 0, shown: 12 / 30 },
      { remainingMs: 12_000, elapsed: 100, shown: 12 / 30 },
      { remainingMs: 12_000, elapsed: 999, shown: 12 / 30 },
      { remainingMs: 12_000, elapsed: 1_000, shown: 11 / 30 },
      { remainingMs: 30_000, elapsed: 0, shown: 1 },
      { remainingMs: 2_000, elapsed: 9_000, shown: 0 },
    ];
    for (const c of cases) {
      const life = lifetime({ id: 'a', code: '1', period: 30, remainingMs: c.remainingMs }, at, at + c.elapsed);
      expect(life.shownFraction, `${c.remainingMs} - ${c.elapsed}`).toBeCloseTo(c.shown, 10);
    }
  });

  it('has none for a counter-based code or a missing code', () => {
    expect(lifetime({ id: 'a', code: '1', period: 30, remainingMs: null }, at, at)).toBeNull();
    expect(lifetime({ id: 'a', code: '1', period: 0, remainingMs: 5000 }, at, at)).toBeNull();
    expect(lifetime(undefined, at, at)).toBeNull();
    expect(lifetime(null, at, at)).toBeNull();
  });
});

describe('time ruler', () => {
  it('draws 30 ticks for 30 s with 12 s left: 18 spent, the 19th current', () => {
    expect(rulerTicks(30, 12 / 30)).toEqual({ count: 30, current: 18 });
  });
  it('draws at most 30 ticks', () => {
    expect(rulerTicks(60, 1).count).toBe(30);
    expect(rulerTicks(10, 1).count).toBe(10);
  });
  it('never passes the last tick', () => {
    expect(rulerTicks(30, 0).current).toBe(29);
    expect(rulerTicks(30, 1).current).toBe(0);
  });
});
