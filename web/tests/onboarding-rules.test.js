import { describe, expect, it } from 'vitest';
import {
  DIGIT_LINES,
  DRIFT_SECONDS,
  DRIFT_STEPS,
  digitLine,
  digitLineFade,
  digitLineMotion,
  digitLineOpacity,
  ROUTE_STEPS,
  steppedDelay,
} from '../src/rules/onboarding.js';

describe('onboarding', () => {
  it('has the steps of each route', () => {
    expect(ROUTE_STEPS.new).toEqual(['intro', 'backup', 'lock']);
    expect(ROUTE_STEPS.returning).toEqual(['restore', 'lock']);
  });

  it('draws lines of 48 digits that drift in turn', () => {
    const cases = [
      { t: 0, start: '0 7 4 1 8 5', opacity: 0.05, reverse: false, delay: -0 },
      { t: 1, start: '3 0 7 4 1 8', opacity: 0.08, reverse: true, delay: -1.7 },
      { t: 5, start: '5 2 9 6 3 0', opacity: 0.08, reverse: true, delay: -8.5 },
      { t: 7, start: '1 8 5 2 9 6', opacity: 0.14, reverse: true, delay: -11.9 },
    ];
    for (const c of cases) {
      const line = digitLine(c.t);
      expect(line.split(' ').length).toBe(48);
      expect(line.startsWith(c.start), `line ${c.t}`).toBe(true);
      expect(digitLineOpacity(c.t)).toBeCloseTo(c.opacity, 10);
      expect(digitLineMotion(c.t).reverse).toBe(c.reverse);
      expect(digitLineMotion(c.t).delaySeconds).toBeCloseTo(c.delay, 10);
    }
  });

  it('fades the lines out towards the bottom from two fifths of the way down', () => {
    // Line t sits in the middle of its fourteenth of the height.
    const cases = [
      { t: 0, fade: 1 },
      { t: 5, fade: 1 }, // middle at 39 %
      { t: 6, fade: (1 - 6.5 / 14) / 0.6 }, // just past the start of the fade
      { t: 13, fade: (1 - 13.5 / 14) / 0.6 }, // the last line, nearly gone
    ];
    for (const c of cases) expect(digitLineFade(c.t), `line ${c.t}`).toBeCloseTo(c.fade, 10);
    for (let t = 1; t < DIGIT_LINES; t += 1) {
      expect(digitLineFade(t), `line ${t}`).toBeLessThanOrEqual(digitLineFade(t - 1));
    }
    expect(digitLineFade(DIGIT_LINES - 1)).toBeGreaterThan(0);
  });

  it('steps every line at the same moments, each near its own delay', () => {
    const step = DRIFT_SECONDS / DRIFT_STEPS;
    for (let t = 0; t < DIGIT_LINES; t += 1) {
      const { delaySeconds } = digitLineMotion(t);
      const stepped = steppedDelay(delaySeconds);
      expect(Math.abs(stepped / step - Math.round(stepped / step)), `line ${t}`).toBeLessThan(1e-9);
      expect(Math.abs(stepped - delaySeconds), `line ${t}`).toBeLessThanOrEqual(step / 2 + 1e-9);
    }
  });
});
