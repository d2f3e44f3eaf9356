import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { useNow } from '../src/hooks/useNow.js';
import OnboardingDigits from '../src/components/OnboardingDigits.jsx';
import { DIGIT_LINES } from '../src/rules/onboarding.js';

// The stylesheets as the bundle holds them, read as text.
const css = ['app', 'lock', 'onboarding', 'quick', 'sheets']
  .map((name) => readFileSync(join(__dirname, '..', 'src', 'styles', `${name}.css`), 'utf8'))
  .join('\n')
  .replace(/\/\*[\s\S]*?\*\//g, '');

// Every rule as [selector, body], those inside @media blocks included; keyframes by name.
function parse(text) {
  const rules = [];
  const keyframes = {};
  const walk = (chunk) => {
    let i = 0;
    while (i < chunk.length) {
      const open = chunk.indexOf('{', i);
      if (open < 0) break;
      let depth = 1;
      let close = open + 1;
      while (depth > 0 && close < chunk.length) {
        if (chunk[close] === '{') depth += 1;
        if (chunk[close] === '}') depth -= 1;
        close += 1;
      }
      const head = chunk.slice(i, open).trim();
      const body = chunk.slice(open + 1, close - 1);
      if (head.startsWith('@keyframes')) keyframes[head.split(/\s+/)[1]] = body;
      else if (head.startsWith('@media')) walk(body).forEach((r) => rules.push(r));
      else rules.push([head, body]);
      i = close;
    }
    return [];
  };
  walk(text);
  return { rules, keyframes };
}

const { rules, keyframes } = parse(css);
const rule = (selector) => rules.find(([head]) => head === selector)?.[1] ?? '';
const properties = (body) =>
  [...body.matchAll(/([a-z-]+)\s*:/g)].map((m) => m[1]).filter((p) => !['from', 'to'].includes(p));

describe('motion at rest', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('runs every endless animation on transform and opacity only, on elements with no blur or mask', () => {
    const endless = rules.filter(([, body]) => /animation:[^;]*infinite/.test(body));
    expect(endless.map(([head]) => head)).toEqual(
      expect.arrayContaining(['.lock-aura', '.digit-line', '.waiting .lock-badge::after']),
    );
    for (const [head, body] of endless) {
      const name = body.match(/animation:\s*([\w-]+)/)[1];
      const moved = properties(keyframes[name]);
      expect(moved.every((p) => p === 'transform' || p === 'opacity'), `${head}: ${moved}`).toBe(true);
      expect(body, head).not.toMatch(/(^|[^-])filter\s*:|mask|backdrop-filter/);
    }
    // The drifting digits move under no mask either, nor under a veil the size of the block.
    expect(rule('.onboarding-digits')).not.toMatch(/mask/);
    expect(rule('.onboarding-digits::after')).toBe('');
  });

  it('turns the aura and drifts the digits in steps, all lines together', () => {
    expect(rule('.lock-aura')).toMatch(/animation:[^;]*steps\(\d+\)/);
    const { container } = render(<OnboardingDigits />);
    const lines = [...container.querySelectorAll('.digit-line')];
    expect(lines).toHaveLength(DIGIT_LINES);
    const timings = new Set(lines.map((l) => l.style.animationTimingFunction));
    expect(timings.size).toBe(1);
    expect([...timings][0]).toMatch(/^steps\(\d+\)$/);
  });

  it('switches every animation and transition off under reduced motion', () => {
    const reduced = css.match(/@media \(prefers-reduced-motion: reduce\)\s*\{([\s\S]*?)\n\}/)[1];
    expect(reduced).toMatch(/\*,\s*\*::before,\s*\*::after\s*\{[^}]*animation: none !important;[^}]*transition: none !important;/);
  });
});

describe('the countdown clock', () => {
  let visibility = 'visible';
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });

  function Clock({ onRender }) {
    onRender(useNow());
    return null;
  }

  it('ticks once a second, just after the second turns, and stands still while the page is hidden', () => {
    vi.useFakeTimers();
    vi.setSystemTime(10_500);
    const seen = [];
    render(<Clock onRender={(now) => seen.push(now)} />);
    const first = seen.length;
    act(() => vi.advanceTimersByTime(1_000));
    act(() => vi.advanceTimersByTime(1_000));
    expect(seen.length - first).toBe(2);
    expect(seen.slice(first).map((t) => t % 1000 < 100)).toEqual([true, true]);

    visibility = 'hidden';
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    const hidden = seen.length;
    for (let i = 0; i < 5; i += 1) act(() => vi.advanceTimersByTime(1_000));
    expect(seen.length).toBe(hidden);

    visibility = 'visible';
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(seen.length).toBe(hidden + 1);
    act(() => vi.advanceTimersByTime(1_000));
    expect(seen.length).toBe(hidden + 2);
  });
});
