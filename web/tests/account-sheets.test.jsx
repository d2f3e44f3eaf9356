import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import * as fake from './helpers/fakeClient.js';

vi.mock('../src/client.js', async () => (await import('./helpers/fakeClient.js')).module);

const { appStore } = await import('../src/store/index.js');
const { default: SheetHost } = await import('../src/components/SheetHost.jsx');
const { revealSecret } = await import('../src/actions.js');

const params = { kind: 'totp', algorithm: 'SHA1', digits: 6, period: 30, counter: 0 };
const ACCOUNT = {
  id: 'a',
  issuer: 'GitHub',
  accountName: 'me',
  website: 'github.com',
  note: 'n',
  groupId: 'g1',
  color: 'green',
  icon: null,
  params,
  favorite: false,
  missingKey: false,
};
const OPEN = { onboarded: true, locked: false };

const flush = () => act(async () => {});
const openSheet = (record) => act(() => appStore.open(record));

beforeEach(() => {
  fake.reset();
  appStore.setState({
    app: OPEN,
    accounts: [ACCOUNT],
    groups: [{ id: 'g1', name: '仕事', color: 'green' }],
    filter: { type: 'all' },
    sheet: null,
    toast: null,
  });
  render(<SheetHost />);
});
afterEach(() => {
  act(() => appStore.open(null));
  cleanup();
});

describe('edit sheet', () => {
  it('saves all six fields as typed and refuses a nameless account without sending', async () => {
    openSheet({ kind: 'edit', id: 'a' });
    expect(screen.getByRole('dialog', { name: 'アカウントを編集' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: '頭文字に戻す' })).toBeNull();
    fireEvent.change(screen.getByLabelText('サービス'), { target: { value: '  ' } });
    fireEvent.change(screen.getByLabelText('アカウント'), { target: { value: ' ' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    expect(screen.getByRole('alert').textContent).toBe('サービス名かアカウント名を入れてください。');
    expect(fake.names()).not.toContain('updateAccount');
    fireEvent.change(screen.getByLabelText('アカウント'), { target: { value: ' you ' } });
    fireEvent.click(screen.getByRole('radio', { name: '紫' }));
    fireEvent.change(screen.getByLabelText('グループ'), { target: { value: '' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'updateAccount')).toEqual([
      'updateAccount',
      'a',
      { issuer: '  ', accountName: ' you ', website: 'github.com', note: 'n', groupId: null, color: 'purple' },
    ]);
    expect(appStore.getState().toast.text).toBe('変更を保存しました');
    expect(appStore.getState().sheet).toBe(null);
  });

  it('sends a chosen picture at once and keeps it after cancelling', async () => {
    openSheet({ kind: 'edit', id: 'a' });
    const file = new File([new Uint8Array([1, 2, 3])], 'icon.png', { type: 'image/png' });
    fireEvent.change(screen.getByTestId('icon-file'), { target: { files: [file] } });
    await flush();
    await flush();
    const call = fake.sent.find((c) => c[0] === 'setIcon');
    expect(call[1]).toBe('a');
    expect(Array.from(call[2])).toEqual([1, 2, 3]);
    fireEvent.click(screen.getByRole('button', { name: 'キャンセル' }));
    expect(fake.names()).not.toContain('updateAccount');
    expect(fake.names()).not.toContain('clearIcon');
  });

  it('loads symbols for the form colour, drops a stale answer, and stores a symbol in its colour', async () => {
    const answers = {};
    fake.answers.symbolIcons = (hex) => new Promise((resolve) => (answers[hex] = resolve));
    openSheet({ kind: 'edit', id: 'a' });
    const toggle = screen.getByRole('button', { name: 'アイコンの一覧から選ぶ' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-pressed')).toBe('true');
    const panel = document.querySelector('.symbol-panel');
    fireEvent.click(panel.querySelector('[aria-label="赤"]'));
    await act(async () => answers['#34c759']([{ symbol: 'leaf', url: 'data:image/png;base64,AA==' }]));
    expect(screen.queryByRole('button', { name: 'leaf' })).toBeNull();
    await act(async () => answers['#ff3b30']([{ symbol: 'flame', url: 'data:image/png;base64,AA==' }]));
    fireEvent.click(screen.getByRole('button', { name: 'flame' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'setSymbolIcon')).toEqual(['setSymbolIcon', 'a', 'flame', '#ff3b30']);
    expect(document.querySelector('.symbol-panel')).toBeNull();
    // The colour reached the form too, stored only by saving.
    expect(screen.getAllByRole('radio', { name: '赤' }).at(-1).getAttribute('aria-checked')).toBe('true');
    expect(fake.names()).not.toContain('updateAccount');
  });

  it('offers the initials back only while there is an icon', async () => {
    appStore.setState({ accounts: [{ ...ACCOUNT, icon: 'data:image/png;base64,AA==' }] });
    openSheet({ kind: 'edit', id: 'a' });
    fireEvent.click(screen.getByRole('button', { name: '頭文字に戻す' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'clearIcon')).toEqual(['clearIcon', 'a']);
  });
});

describe('delete, setup key and group sheets', () => {
  it('deletes after confirming and shows a failure in place', async () => {
    fake.answers.deleteAccount = new Error('storage');
    openSheet({ kind: 'confirmDelete', id: 'a' });
    expect(screen.getByRole('dialog', { name: '「GitHub」を削除しますか？' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '削除' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('データを保存できませんでした。もう一度お試しください。');
    fake.answers.deleteAccount = null;
    fireEvent.click(screen.getByRole('button', { name: '削除' }));
    await flush();
    expect(appStore.getState().toast.text).toBe('アカウントを削除しました');
    expect(appStore.getState().sheet).toBe(null);
  });

  it('shows the revealed key and link, and never a key that answers after a lock', async () => {
    fake.answers.revealSecret = { key: 'JBSW Y3DP EHPK 3PXP', uri: 'otpauth://totp/GitHub:me?secret=JBSWY3DPEHPK3PXP' };
    await act(() => revealSecret(ACCOUNT));
    expect(screen.getByText('GitHub のキーです。別の認証アプリへ移すときに入力します。人に見せたり、メモやスクリーンショットに残したりしないでください。')).toBeTruthy();
    expect(screen.getByText('JBSW Y3DP EHPK 3PXP')).toBeTruthy();
    expect(screen.queryByText(/^otpauth:\/\/totp/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'otpauth:// の形で見る' }));
    expect(screen.getByText(/^otpauth:\/\/totp/)).toBeTruthy();
    act(() => appStore.open(null));

    let answer;
    fake.answers.revealSecret = () => new Promise((resolve) => (answer = resolve));
    const pending = revealSecret(ACCOUNT);
    appStore.setState({ app: { ...OPEN, locked: true } });
    await act(async () => {
      answer({ key: 'K', uri: 'U' });
      await pending;
    });
    expect(appStore.getState().sheet).toBe(null);
  });

  it('creates a group and shows it, or renames an existing one', async () => {
    fake.answers.addGroup = { id: 'g2', name: '家族', color: 'blue', sortOrder: 1 };
    openSheet({ kind: 'group' });
    expect(screen.getByRole('dialog', { name: '新しいグループ' })).toBeTruthy();
    const create = screen.getByRole('button', { name: '作成' });
    expect(create.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('名前'), { target: { value: '家族' } });
    fireEvent.submit(screen.getByLabelText('名前').closest('form'));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'addGroup')).toEqual(['addGroup', '家族', 'blue']);
    expect(appStore.getState().filter).toEqual({ type: 'group', id: 'g2' });
    expect(appStore.getState().sheet).toBe(null);

    openSheet({ kind: 'group', id: 'g1' });
    expect(screen.getByRole('dialog', { name: 'グループを編集' })).toBeTruthy();
    expect(screen.getByLabelText('名前').value).toBe('仕事');
    fireEvent.change(screen.getByLabelText('名前'), { target: { value: 'Work' } });
    fireEvent.click(screen.getByRole('button', { name: '保存' }));
    await flush();
    expect(fake.sent.find((c) => c[0] === 'updateGroup')).toEqual(['updateGroup', 'g1', 'Work', 'green']);

    openSheet({ kind: 'group', id: 'gone' });
    expect(screen.getByRole('dialog', { name: '新しいグループ' })).toBeTruthy();
  });
});
