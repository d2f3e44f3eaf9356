import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import * as fake from './helpers/fakeClient.js';
import { APP_STATE } from './helpers/appState.js';

vi.mock('../src/client.js', async () => (await import('./helpers/fakeClient.js')).module);

const { appStore } = await import('../src/store/index.js');
const { default: SheetHost } = await import('../src/components/SheetHost.jsx');

const flush = () => act(async () => {});
let app;
beforeEach(() => {
  fake.reset();
  app = { ...APP_STATE };
  fake.answers.state = () => app;
  fake.answers.vault = { accounts: [], groups: [] };
  fake.answers.codes = [];
  appStore.setState({ app, accounts: [], groups: [], sheet: null, toast: null });
  render(<SheetHost />);
  act(() => appStore.open({ kind: 'settings' }));
});
afterEach(() => {
  act(() => appStore.open(null));
  cleanup();
});

const tab = (name) => fireEvent.click(screen.getByRole('tab', { name }));
const press = (target, init) => act(() => fireEvent.keyDown(target, init));

describe('settings sheet', () => {
  it('writes settings as texts and shows the core value after each write', async () => {
    fake.answers.setSetting = (key, value) => {
      if (key === 'hideCodes') app = { ...app, hideCodes: value === '1' };
    };
    expect(screen.getByText('1.2.6')).toBeTruthy();
    fireEvent.click(screen.getByRole('switch', { name: 'コードを隠す' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'setSetting')).toEqual(['setSetting', 'hideCodes', '1']);
    expect(screen.getByRole('switch', { name: 'コードを隠す' }).getAttribute('aria-checked')).toBe('true');
    tab('セキュリティ');
    fireEvent.change(screen.getByLabelText('コピーしたコードを消す'), { target: { value: '120' } });
    await flush();
    expect(fake.sent.find((c) => c[1] === 'clipboardSeconds')).toEqual(['setSetting', 'clipboardSeconds', '120']);
    fireEvent.change(screen.getByLabelText('自動でロック'), { target: { value: '0' } });
    await flush();
    expect(fake.sent.some((c) => c[0] === 'setSetting' && c[1] === 'autoLock' && c[2] === '0')).toBe(true);
  });

  it('shows a cancelled prompt while switching the lock, and hides the auto-lock choice when off', async () => {
    fake.answers.setLockEnabled = new Error('authCancelled');
    tab('セキュリティ');
    fireEvent.click(screen.getByRole('switch', { name: 'ログインパスワードでロック' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'setLockEnabled')).toEqual(['setLockEnabled', false]);
    expect(screen.getByRole('alert').textContent).toBe('本人確認がキャンセルされました。');
    app = { ...app, lockEnabled: false };
    fake.answers.setLockEnabled = null;
    fireEvent.click(screen.getByRole('switch', { name: 'ログインパスワードでロック' }));
    await flush();
    expect(screen.queryByLabelText('自動でロック')).toBeNull();
  });

  it('records a hot key, pausing the current one, and Escape cancels without closing the sheet', async () => {
    fake.answers.setQuickShortcut = (text) => {
      app = { ...app, shortcut: text };
    };
    const field = screen.getByRole('button', { name: 'クイックアクセスのキー Shift Super Space。押すと変更できます' });
    expect(screen.queryByRole('button', { name: '標準に戻す' })).toBeNull();
    fireEvent.click(field);
    expect(fake.sent.at(-1)).toEqual(['pauseQuickShortcut', true]);
    const recorder = screen.getByRole('button', { name: '新しいキーを押してください。esc でやめます' });
    expect(recorder.textContent).toBe('キーを押す');
    await press(recorder, { key: 'Control', code: 'ControlLeft', ctrlKey: true });
    await press(recorder, { key: 'Alt', code: 'AltLeft', ctrlKey: true, altKey: true });
    expect(recorder.textContent).toBe('Ctrl+Alt');
    expect(screen.getByText('Super・Ctrl・Alt のどれかと一緒に押してください。esc でやめます。')).toBeTruthy();
    await press(recorder, { key: 'Escape', code: 'Escape' });
    expect(fake.sent.at(-1)).toEqual(['pauseQuickShortcut', false]);
    expect(appStore.getState().sheet).toEqual({ kind: 'settings' });

    fireEvent.click(screen.getByRole('button', { name: /クイックアクセスのキー/ }));
    await press(document.activeElement ?? document.body, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
    await flush();
    expect(fake.sent.find((c) => c[0] === 'setQuickShortcut')).toEqual(['setQuickShortcut', 'control+alt+KeyK']);
    expect(screen.getByRole('button', { name: 'クイックアクセスのキー Ctrl Alt K。押すと変更できます' })).toBeTruthy();
    // The finish sent no resume: the core's own change ends the pause.
    expect(fake.sent.filter((c) => c[0] === 'pauseQuickShortcut').map((c) => c[1])).toEqual([true, false, true]);
    fireEvent.click(screen.getByRole('button', { name: '標準に戻す' }));
    await flush();
    expect(fake.sent.filter((c) => c[0] === 'setQuickShortcut').at(-1)).toEqual(['setQuickShortcut', null]);
  });

  it('shows the generic message for a refused key, and cancels when the window loses focus', async () => {
    fake.answers.setQuickShortcut = new Error('the key is taken');
    fireEvent.click(screen.getByRole('button', { name: /クイックアクセスのキー/ }));
    await press(document.body, { key: 'F5', code: 'F5' });
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('うまくいきませんでした。もう一度お試しください。');
    fireEvent.click(screen.getByRole('button', { name: /クイックアクセスのキー/ }));
    act(() => fireEvent.blur(window));
    expect(fake.sent.at(-1)).toEqual(['pauseQuickShortcut', false]);
    expect(screen.getByRole('button', { name: /押すと変更できます/ })).toBeTruthy();
  });

  it('resumes the hot key when the sheet closes while recording', () => {
    fireEvent.click(screen.getByRole('button', { name: /クイックアクセスのキー/ }));
    act(() => appStore.open(null));
    expect(fake.sent.at(-1)).toEqual(['pauseQuickShortcut', false]);
  });

  it('deletes everything after an inline confirmation', async () => {
    tab('データ');
    fireEvent.click(screen.getByRole('button', { name: '削除…' }));
    fireEvent.click(screen.getByRole('button', { name: '削除する' }));
    await flush();
    expect(fake.names()).toContain('deleteEverything');
    expect(appStore.getState().toast.text).toBe('すべてのアカウントと鍵を削除しました');
    expect(screen.getByRole('button', { name: '削除…' })).toBeTruthy();
  });
});

describe('backup tab', () => {
  it('creates a backup password only when long enough and repeated', async () => {
    fake.answers.backupState = { phase: 'needsPassword', lastBackup: null, message: null };
    fake.answers.backupCreatePassword = { phase: 'ready', lastBackup: null, message: null };
    tab('バックアップ');
    await flush();
    const submit = screen.getByRole('button', { name: 'バックアップを始める' });
    const [first, second] = [screen.getByPlaceholderText('復元用パスワード（10 文字以上）'), screen.getByPlaceholderText('もう一度')];
    fireEvent.change(first, { target: { value: '123456789' } });
    fireEvent.change(second, { target: { value: '123456789' } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(first, { target: { value: '1234567890' } });
    expect(screen.getByText('2 つのパスワードが違います。')).toBeTruthy();
    expect(submit.disabled).toBe(true);
    fireEvent.change(second, { target: { value: '1234567890' } });
    expect(submit.disabled).toBe(false);
    fake.answers.backupState = { phase: 'ready', lastBackup: '2026-03-05T04:07:00Z', message: null };
    fireEvent.click(submit);
    await flush();
    expect(fake.sent.find((c) => c[0] === 'backupCreatePassword')).toEqual(['backupCreatePassword', '1234567890']);
    expect(appStore.getState().toast.text).toBe('バックアップを始めました');
    expect(screen.getByText('最後のバックアップ')).toBeTruthy();
  });

  it('runs the ready actions, disabling the others while one runs, and shows the view message', async () => {
    fake.answers.backupState = { phase: 'ready', lastBackup: null, message: 'offline' };
    let answer;
    fake.answers.backupNow = () => new Promise((resolve) => (answer = resolve));
    tab('バックアップ');
    await flush();
    expect(screen.getByText('まだありません')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('バックアップの置き場につながりません。ネットワークを確かめてください。');
    fireEvent.click(screen.getByRole('button', { name: 'バックアップ' }));
    expect(screen.getByRole('button', { name: '送っています…' }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: '変える…' }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: 'サインアウト…' }).disabled).toBe(true);
    expect(screen.getByRole('button', { name: '削除…' }).disabled).toBe(true);
    fake.answers.backupState = { phase: 'ready', lastBackup: null, message: null };
    await act(async () => answer({ phase: 'ready', lastBackup: null, message: null }));
    expect(appStore.getState().toast.text).toBe('バックアップしました');
    expect(screen.queryByRole('alert')).toBeNull();
    fake.answers.backupSignOut = new Error('appleCancelled');
    fireEvent.click(screen.getByRole('button', { name: 'サインアウト…' }));
    fireEvent.click(screen.getByRole('button', { name: 'サインアウト' }));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
    fake.answers.backupDelete = new Error('conflict');
    fireEvent.click(screen.getByRole('button', { name: 'やめる' }));
    fireEvent.click(screen.getByRole('button', { name: '削除…' }));
    fireEvent.click(screen.getByRole('button', { name: '削除する' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('ほかの端末が同時にバックアップを変えました。もう一度お試しください。');
  });

  it('drops a backup state answer that arrives after the tab was left', async () => {
    let answer;
    fake.answers.backupState = () => new Promise((resolve) => (answer = resolve));
    tab('バックアップ');
    tab('一般');
    await act(async () => answer({ phase: 'ready', lastBackup: null, message: null }));
    expect(screen.queryByText('最後のバックアップ')).toBeNull();
    expect(fake.listeners['backup-changed']?.size ?? 0).toBe(0);
  });
});
