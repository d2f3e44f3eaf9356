import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import * as fake from './helpers/fakeClient.js';

vi.mock('../src/client.js', async () => (await import('./helpers/fakeClient.js')).module);

const { appStore } = await import('../src/store/index.js');
const { default: QuickPanel } = await import('../src/components/QuickPanel.jsx');
const { keyEvent } = await import('./helpers/keyEvent.js');

const params = { kind: 'totp', algorithm: 'SHA1', digits: 6, period: 30, counter: 0 };
const acct = (id, fields = {}) => ({ id, issuer: id, accountName: '', website: '', note: '', favorite: false, lastUsedAt: null, params, missingKey: false, color: 'blue', icon: null, ...fields });
const OPEN = { onboarded: true, locked: false, hideCodes: false };
const ACCOUNTS = [acct('Alpha', { lastUsedAt: 10 }), acct('Beta'), acct('Gamma', { missingKey: true })];

let reduced = false;
beforeEach(() => {
  fake.reset();
  reduced = false;
  window.matchMedia = (q) => ({ matches: reduced && q.includes('reduce'), addEventListener() {}, removeEventListener() {} });
  vi.useFakeTimers();
  fake.answers.state = OPEN;
  fake.answers.vault = { accounts: ACCOUNTS, groups: [] };
  fake.answers.codes = [];
  appStore.setState({ app: OPEN, accounts: ACCOUNTS, codes: {}, selectedId: null, toast: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

async function opened() {
  render(<QuickPanel />);
  await act(async () => fake.emit('quick-opened'));
  await act(async () => vi.advanceTimersByTime(3000));
}
const hides = () => fake.names().filter((n) => n === 'hideQuick').length;
const rowNames = () => screen.queryAllByRole('option').map((r) => r.id.slice(6));
const key = (k, extra = {}) => act(() => fireEvent.keyDown(window, { key: k, ...extra }));

describe('quick panel', () => {
  it('opens with the search focused and the best row active', async () => {
    await opened();
    expect(fake.names()).toContain('state');
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'コードを探す' }));
    expect(rowNames()).toEqual(['Alpha', 'Beta', 'Gamma']);
    expect(screen.getAllByRole('option')[0].getAttribute('aria-selected')).toBe('true');
    expect(document.querySelector('.quick-inner').style.height).toBe('261px');
  });

  it('clears the search with Escape, then closes and hides the window', async () => {
    await opened();
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'zzz' } });
    expect(screen.getByText('見つかりません')).toBeTruthy();
    await key('Escape');
    expect(screen.getByRole('textbox').value).toBe('');
    expect(hides()).toBe(0);
    await key('Escape');
    await act(async () => vi.advanceTimersByTime(3000));
    expect(hides()).toBe(1);
  });

  it('copies the active row, keeps the rows in place and closes 760 ms later', async () => {
    fake.answers.copyCode = () => {
      // The copy makes Beta the most recent; the frozen order must hold.
      appStore.setState({ accounts: [ACCOUNTS[0], { ...ACCOUNTS[1], lastUsedAt: 99 }, ACCOUNTS[2]] });
      return null;
    };
    await opened();
    await key('ArrowDown');
    await key('ArrowDown');
    await key('ArrowDown');
    expect(screen.getAllByRole('option')[2].getAttribute('aria-selected')).toBe('true');
    await key('ArrowUp');
    await act(async () => {
      fireEvent.keyDown(window, { key: 'Enter' });
    });
    expect(fake.sent.filter((c) => c[0] === 'copyCode')).toEqual([['copyCode', 'Beta']]);
    expect(rowNames()).toEqual(['Alpha', 'Beta', 'Gamma']);
    expect(screen.getByText('コピーしました')).toBeTruthy();
    await key('Enter');
    expect(fake.names().filter((n) => n === 'copyCode').length).toBe(1);
    await act(async () => vi.advanceTimersByTime(759));
    expect(hides()).toBe(0);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(hides()).toBe(1);
  });

  it('closes 450 ms after a copy under reduced motion', async () => {
    reduced = true;
    await opened();
    await act(async () => fireEvent.click(screen.getAllByRole('option')[0]));
    await act(async () => vi.advanceTimersByTime(449));
    expect(hides()).toBe(0);
    await act(async () => vi.advanceTimersByTime(1 + 2 * 48));
    expect(hides()).toBe(1);
  });

  it('stays open after a failed copy and never copies a row without a key', async () => {
    fake.answers.copyCode = new Error('missingKey');
    await opened();
    await act(async () => fireEvent.click(screen.getAllByRole('option')[2]));
    expect(fake.names()).not.toContain('copyCode');
    await act(async () => fireEvent.click(screen.getAllByRole('option')[0]));
    expect(fake.names().filter((n) => n === 'copyCode').length).toBe(1);
    expect(screen.queryByText('コピーしました')).toBeNull();
    await act(async () => vi.advanceTimersByTime(3000));
    expect(hides()).toBe(0);
    fake.answers.copyCode = null;
    await act(async () => fireEvent.click(screen.getAllByRole('option')[1]));
    expect(fake.names().filter((n) => n === 'copyCode').length).toBe(2);
  });

  it('opens the main window with the keys its foot names, after selecting the account here', async () => {
    await opened();
    const foot = [...document.querySelectorAll('.quick-foot > span')].map((span) => span.textContent);
    expect(foot).toEqual(['Enter コピー', 'Ctrl+Enter 本体で開く', 'esc 閉じる']);
    await key('ArrowDown');
    await act(() => fireEvent.keyDown(window, keyEvent('Ctrl+Enter')));
    await act(async () => vi.advanceTimersByTime(200));
    expect(appStore.getState().selectedId).toBe('Beta');
    const order = fake.names().filter((n) => n === 'hideQuick' || n === 'openMain');
    expect(order).toEqual(['hideQuick', 'openMain']);
    expect(fake.names()).not.toContain('copyCode');
  });

  it('offers to open the main window before onboarding and shows the compact lock when locked', async () => {
    fake.answers.state = { onboarded: false, locked: false };
    appStore.setState({ app: { onboarded: false, locked: false }, accounts: [] });
    await opened();
    expect(screen.getByText('Zentoka の設定を済ませると、ここからコードを探せます。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Zentoka を開く' }));
    await act(async () => vi.advanceTimersByTime(200));
    expect(fake.names().filter((n) => n === 'hideQuick' || n === 'openMain')).toEqual(['hideQuick', 'openMain']);
    cleanup();
    fake.answers.state = { onboarded: true, locked: true, canAuthenticate: true };
    appStore.setState({ app: { onboarded: true, locked: true, canAuthenticate: true } });
    await opened();
    expect(screen.getByText('Zentoka はロックされています')).toBeTruthy();
    expect(fake.names()).not.toContain('unlock');
    expect(document.querySelector('.quick-inner').style.height).toBe('380px');
  });
});
