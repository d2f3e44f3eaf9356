import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { module as fakeClient } from './helpers/fakeClient.js';

vi.mock('../src/client.js', () => fakeClient);

// Counts the renders of the views that format a code: a row formats it with listCode, the card
// with groupCode.
const formatted = { list: 0, group: 0 };
vi.mock('../src/rules/display.js', async (original) => {
  const real = await original();
  return {
    ...real,
    listCode: (...args) => {
      formatted.list += 1;
      return real.listCode(...args);
    },
    groupCode: (...args) => {
      formatted.group += 1;
      return real.groupCode(...args);
    },
  };
});

const { appStore } = await import('../src/store/index.js');
const { default: RowCode } = await import('../src/components/RowCode.jsx');
const { default: CodeCard } = await import('../src/components/CodeCard.jsx');

const account = { id: 'a', issuer: 'GitHub', accountName: 'me', missingKey: false };

describe('a tick of the clock', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('renders the countdowns again, not the row or card around them', () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    appStore.setState({
      app: { onboarded: true, locked: false, hideCodes: false },
      codes: { a: { id: 'a', code: '123456', next: '654321', period: 30, remainingMs: 7_000 } },
      codesAt: 100_000,
    });
    const { container } = render(
      <>
        <RowCode account={account} hidden={false} />
        <CodeCard account={account} />
      </>,
    );
    const ring = () => container.querySelector('.row-code canvas').dataset.fraction;
    const seconds = () => container.querySelector('.code-foot .seconds').textContent;
    const current = () => container.querySelector('.ruler canvas').dataset.current;
    expect([ring(), seconds(), current()]).toEqual([String(7 / 30), 'あと 7 秒', '23']);
    const before = { ...formatted };

    // The clock ticks just after each whole second.
    act(() => vi.advanceTimersByTime(1100));
    expect([ring(), seconds(), current()]).toEqual([String(6 / 30), 'あと 6 秒', '24']);
    expect(formatted).toEqual(before);

    // Into the last five seconds: the row and the card take the warning look.
    act(() => vi.advanceTimersByTime(1000));
    expect(container.querySelector('.row-code').classList.contains('warn')).toBe(true);
    expect(container.querySelector('.code-card').classList.contains('warn')).toBe(true);
    expect(seconds()).toBe('あと 5 秒');

    // A new code renders them.
    const next = { id: 'a', code: '654321', next: null, period: 30, remainingMs: 30_000 };
    act(() => appStore.setState({ codes: { a: next }, codesAt: Date.now() }));
    expect(formatted.list).toBeGreaterThan(before.list);
    expect(formatted.group).toBeGreaterThan(before.group);
    expect(seconds()).toBe('あと 30 秒');
  });
});
