import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import * as fake from './helpers/fakeClient.js';
import { APP_STATE } from './helpers/appState.js';

vi.mock('../src/client.js', async () => (await import('./helpers/fakeClient.js')).module);

const { appStore } = await import('../src/store/index.js');
const { default: MainRoot } = await import('../src/components/MainRoot.jsx');
const { default: LockScreen } = await import('../src/components/LockScreen.jsx');

const LOCKED = { ...APP_STATE, locked: true };

let focused = true;
beforeEach(() => {
  fake.reset();
  focused = true;
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  fake.answers.vault = { accounts: [], groups: [] };
  fake.answers.codes = [];
  appStore.setState({ app: LOCKED, accounts: [], groups: [], sheet: null, toast: null });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const flush = () => act(async () => {});
const unlocks = () => fake.names().filter((n) => n === 'unlock').length;

describe('lock screen', () => {
  it('prompts once by itself when the window has the focus', async () => {
    fake.answers.unlock = new Error('authCancelled');
    render(<MainRoot />);
    await flush();
    expect(unlocks()).toBe(1);
    // Cancelled: nothing shown, the hint stays.
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('Return キーでも解除できます')).toBeTruthy();
    fireEvent.focus(window);
    await flush();
    expect(unlocks()).toBe(1);
  });

  it('rests its aura while another window has the focus, for the onboarding digits too', async () => {
    const cases = [
      { app: { ...LOCKED, canAuthenticate: false }, moving: '.lock-screen' },
      { app: { ...LOCKED, onboarded: false, locked: false, lockEnabled: false }, moving: '.onboarding' },
    ];
    for (const { app, moving } of cases) {
      focused = false;
      appStore.setState({ app });
      render(<MainRoot />);
      await flush();
      expect(document.querySelector(moving).classList.contains('resting'), moving).toBe(true);
      focused = true;
      fireEvent.focus(window);
      expect(document.querySelector(moving).classList.contains('resting'), moving).toBe(false);
      focused = false;
      fireEvent.blur(window);
      expect(document.querySelector(moving).classList.contains('resting'), moving).toBe(true);
      cleanup();
    }
  });

  it('waits for the window focus before prompting, then prompts exactly once', async () => {
    focused = false;
    render(<MainRoot />);
    await flush();
    expect(unlocks()).toBe(0);
    fireEvent.focus(window);
    fireEvent.focus(window);
    await flush();
    expect(unlocks()).toBe(1);
  });

  it('does not prompt by itself without a login password', async () => {
    appStore.setState({ app: { ...LOCKED, canAuthenticate: false } });
    render(<MainRoot />);
    await flush();
    expect(unlocks()).toBe(0);
    expect(screen.getByRole('button', { name: 'パスワードでロック解除' })).toBeTruthy();
  });

  it('sends one unlock for Return while a request is in flight, and shows a failure with a shake', async () => {
    appStore.setState({ app: { ...LOCKED, canAuthenticate: false, biometry: 'touchId' } });
    let answer;
    fake.answers.unlock = () => new Promise((resolve) => (answer = resolve));
    render(<MainRoot />);
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'Enter' });
    const button = screen.getByRole('button', { name: '確認しています…' });
    expect(button.disabled).toBe(true);
    fireEvent.click(button);
    expect(unlocks()).toBe(1);
    await act(async () => answer(new Error('authFailed')));
    expect(screen.getByRole('alert').textContent).toBe('本人確認ができませんでした。');
    const card = screen.getByRole('alert').parentElement;
    expect(card.className).toContain('shake-1');
    fake.answers.unlock = new Error('authFailed');
    fireEvent.click(screen.getByRole('button', { name: 'Touch ID でロック解除' }));
    await flush();
    expect(card.className).toContain('shake-0');
    expect(unlocks()).toBe(2);
  });

  it('stays on top while leaving after an unlock and goes after 900 ms', async () => {
    vi.useFakeTimers();
    appStore.setState({ app: { ...LOCKED, canAuthenticate: false } });
    render(<MainRoot />);
    expect(document.querySelector('.shell')).toBeNull();
    act(() => appStore.setState({ app: { ...LOCKED, locked: false } }));
    expect(screen.getByText('ロックを解除しました')).toBeTruthy();
    expect(document.querySelector('.shell.revealing')).not.toBeNull();
    const button = screen.getByRole('button', { name: 'パスワードでロック解除' });
    expect(button.disabled).toBe(true);
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(unlocks()).toBe(0);
    act(() => vi.advanceTimersByTime(899));
    expect(screen.queryByText('ロックを解除しました')).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('ロックを解除しました')).toBeNull();
    expect(document.querySelector('.shell')).not.toBeNull();
  });

  it('focuses its button only while its window has the focus', async () => {
    focused = false;
    render(<LockScreen compact />);
    await flush();
    const button = screen.getByRole('button', { name: 'パスワードでロック解除' });
    expect(document.activeElement).not.toBe(button);
    focused = true;
    fireEvent.focus(window);
    expect(document.activeElement).toBe(button);
  });

  it('never prompts by itself in the compact form', async () => {
    render(<LockScreen compact />);
    await flush();
    expect(unlocks()).toBe(0);
  });
});

describe('onboarding', () => {
  const NEW = { ...LOCKED, onboarded: false, locked: false, lockEnabled: false };

  it('walks the new route, with the backup panel and the lock choice', async () => {
    appStore.setState({ app: NEW });
    fake.answers.backupState = { phase: 'signedOut', lastBackup: null, message: null };
    fake.answers.finishOnboarding = true;
    render(<MainRoot />);
    expect(screen.getByText('Zentoka へようこそ')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /はじめての方/ }));
    expect(screen.getByText('はじめまして')).toBeTruthy();
    expect(screen.getByText('Shift+Super+Space で、どのアプリからでもコードを探してコピー')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '次へ' }));
    await flush();
    expect(screen.getByRole('button', { name: /Apple でサインイン/ })).toBeTruthy();
    // Signed in meanwhile: the panel's next read turns the button primary.
    fake.answers.backupState = { phase: 'ready', lastBackup: null, message: null };
    await act(async () => fake.emit('backup-changed'));
    expect(screen.getByText('バックアップはオンです。')).toBeTruthy();
    const next = screen.getByRole('button', { name: '次へ' });
    expect(next.className).toContain('primary');
    // Back to the intro and forward again reads the backup state anew.
    fireEvent.click(screen.getByRole('button', { name: '戻る' }));
    const reads = fake.names().filter((n) => n === 'backupState').length;
    fireEvent.click(screen.getByRole('button', { name: '次へ' }));
    await flush();
    expect(fake.names().filter((n) => n === 'backupState').length).toBe(reads + 1);
    fireEvent.click(screen.getByRole('button', { name: '次へ' }));
    expect(screen.getByText('Zentoka を守る')).toBeTruthy();
    expect(screen.getByRole('switch').getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'はじめる' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'finishOnboarding')).toEqual(['finishOnboarding', true]);
    expect(fake.names()).toContain('state');
  });

  it('sends lock false on a Mac that cannot authenticate, and shows failures except a cancel', async () => {
    appStore.setState({ app: { ...NEW, canAuthenticate: false } });
    fake.answers.backupState = { phase: 'signedOut', lastBackup: null, message: null };
    render(<MainRoot />);
    fireEvent.click(screen.getByRole('button', { name: /おかえりなさい/ }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'スキップ' }));
    const toggle = screen.getByRole('switch');
    expect(toggle.disabled).toBe(true);
    expect(toggle.getAttribute('aria-checked')).toBe('false');
    // The text is drawn in phrases (separate nodes): read whole from its element.
    expect(document.querySelector('.lock-option .route-detail').textContent).toBe('この Mac にログインパスワードが無いため使えません。');
    fake.answers.finishOnboarding = new Error('authCancelled');
    fireEvent.click(screen.getByRole('button', { name: 'はじめる' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'finishOnboarding')).toEqual(['finishOnboarding', false]);
    expect(screen.queryByRole('alert')).toBeNull();
    fake.answers.finishOnboarding = new Error('storage');
    fireEvent.click(screen.getByRole('button', { name: 'はじめる' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('データを保存できませんでした。もう一度お試しください。');
  });

  it('leaves the window picture unpainted only while onboarding covers the window', async () => {
    appStore.setState({ app: NEW });
    render(<MainRoot />);
    expect(document.body.classList.contains('covered')).toBe(true);
    // Finished: the shell's translucent panes show the picture again.
    await act(async () => appStore.setState({ app: { ...NEW, onboarded: true } }));
    expect(screen.queryByText('Zentoka へようこそ')).toBeNull();
    expect(document.body.classList.contains('covered')).toBe(false);
  });

  it('restores in the returning route and then offers the next step', async () => {
    appStore.setState({ app: NEW });
    fake.answers.backupState = { phase: 'needsUnlock', lastBackup: null, message: null };
    fake.answers.backupUnlock = { added: 3, alreadyHere: 1, updated: 0 };
    render(<MainRoot />);
    fireEvent.click(screen.getByRole('button', { name: /おかえりなさい/ }));
    await flush();
    expect(screen.getByRole('button', { name: 'スキップ' })).toBeTruthy();
    const input = screen.getByPlaceholderText('復元用パスワード');
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.click(screen.getByRole('button', { name: '復元する' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'backupUnlock')).toEqual(['backupUnlock', 'correct horse']);
    expect(screen.getByText('3 件のアカウントを戻しました。1 件はもうあったので、そのままにしました。')).toBeTruthy();
    expect(screen.getByRole('button', { name: '次へ' }).className).toContain('primary');
    expect(fake.names()).toContain('vault');
  });
});
