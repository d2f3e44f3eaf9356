import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import * as fake from './helpers/fakeClient.js';

vi.mock('../src/client.js', async () => (await import('./helpers/fakeClient.js')).module);

const { appStore } = await import('../src/store/index.js');
const { default: SheetHost } = await import('../src/components/SheetHost.jsx');

const TOTP = { kind: 'totp', algorithm: 'SHA1', digits: 6, period: 30, counter: 0 };
const draft = (id, issuer = 'GitHub', accountName = 'me') => ({ draftId: id, issuer, accountName, params: TOTP });
const item = (id, fields = {}) => ({ ...draft(id, `S${id}`, `u${id}`), duplicate: false, ...fields });
const migration = (fields) => ({ format: 'googleAuthenticator', items: [], skipped: [], batchSize: 1, batchIndex: 0, batchesRead: 1, ...fields });

const flush = () => act(async () => {});
const discarded = () => fake.sent.filter((c) => c[0] === 'discardDraft').map((c) => c[1]);
const addedChoices = () => fake.sent.filter((c) => c[0] === 'addFromDraft').map((c) => c[1]);

function openSheet(record = { kind: 'add' }) {
  act(() => appStore.open(record));
}

beforeEach(() => {
  fake.reset();
  appStore.setState({
    app: { onboarded: true, locked: false },
    accounts: [],
    groups: [{ id: 'g1', name: '仕事', color: 'green' }],
    filter: { type: 'group', id: 'g1' },
    sheet: null,
    toast: null,
    selectedId: null,
  });
  render(<SheetHost />);
});
afterEach(() => {
  act(() => appStore.open(null));
  cleanup();
});

describe('add sheet', () => {
  it('reads a pasted link, reviews it with the default group and adds it', async () => {
    fake.answers.parseText = { drafts: [draft('d1')], migration: null };
    fake.answers.addFromDraft = 'new-id';
    openSheet({ kind: 'add', start: 'paste' });
    expect(screen.getByRole('dialog', { name: 'otpauth:// を貼り付け' })).toBeTruthy();
    const read = screen.getByRole('button', { name: '読み取る' });
    fireEvent.change(screen.getByRole('textbox'), { target: { value: '   ' } });
    expect(read.disabled).toBe(true);
    fireEvent.change(screen.getByRole('textbox'), { target: { value: ' otpauth://totp/x?secret=AB ' } });
    fireEvent.click(read);
    await flush();
    expect(fake.sent[0]).toEqual(['parseText', ' otpauth://totp/x?secret=AB ']);
    expect(screen.getByRole('dialog', { name: '読み取った内容を確かめる' })).toBeTruthy();
    expect(screen.getByText('TOTP・SHA-1・6 桁・30 秒')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('サービス'), { target: { value: 'GitLab' } });
    fireEvent.click(screen.getByRole('button', { name: '追加' }));
    await flush();
    expect(addedChoices()).toEqual([{ draftId: 'd1', issuer: 'GitLab', accountName: 'me', groupId: 'g1' }]);
    expect(appStore.getState().sheet).toBe(null);
    expect(appStore.getState().selectedId).toBe('new-id');
    expect(appStore.getState().toast.text).toBe('アカウントを追加しました');
  });

  it('shows a transfer with duplicates unselected and returns to the first step while codes remain', async () => {
    fake.answers.scanScreen = {
      drafts: [],
      migration: migration({
        items: [item('1'), item('2', { duplicate: true }), item('3', { params: { ...TOTP, kind: 'hotp' } })],
        skipped: [{ issuer: 'Steam', accountName: 'gamer', reason: 'unsupportedType' }],
        batchSize: 3,
        batchIndex: 0,
        batchesRead: 1,
      }),
    };
    fake.answers.addFromDraft = (choice) => `acc-${choice.draftId}`;
    openSheet({ kind: 'add', start: 'screen' });
    await flush();
    expect(fake.names().filter((n) => n === 'scanScreen').length).toBe(1);
    expect(screen.getByText('全 3 枚のうち 1 枚目の QR です。追加したあと、残りの QR も続けて読み取ってください。')).toBeTruthy();
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes.map((b) => b.checked)).toEqual([true, false, true]);
    expect(screen.getByText('登録済み')).toBeTruthy();
    expect(screen.getByText('この種類（Steam など）には対応していません。')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '2 件を追加' }));
    await flush();
    expect(addedChoices().map((c) => c.draftId)).toEqual(['1', '3']);
    expect(addedChoices()[0].groupId).toBe('g1');
    expect(discarded()).toEqual(['2']);
    expect(screen.getByRole('dialog', { name: 'アカウントを追加' })).toBeTruthy();
    expect(screen.getByText('全 3 枚のうち 1 枚を追加しました。残りの QR も、同じように読み取ってください。')).toBeTruthy();
    expect(appStore.getState().toast.text).toBe('2 件のアカウントを追加しました');
    // Closing now discards nothing more.
    act(() => appStore.open(null));
    expect(discarded()).toEqual(['2']);
  });

  it('reports a partial add and never sends an added item again', async () => {
    fake.answers.parseText = { drafts: [], migration: migration({ items: [item('1'), item('2'), item('3')] }) };
    let calls = 0;
    fake.answers.addFromDraft = () => (++calls === 2 ? new Error('storage') : `acc-${calls}`);
    openSheet({ kind: 'add', start: 'paste' });
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'otpauth-migration://offline?data=x' } });
    fireEvent.click(screen.getByRole('button', { name: '読み取る' }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: '3 件を追加' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe(
      '3 件のうち 1 件を追加しました。データを保存できませんでした。もう一度お試しください。',
    );
    const rows = screen.getAllByRole('checkbox');
    expect(rows.length).toBe(2);
    expect(rows.every((r) => r.checked)).toBe(true);
    fake.answers.addFromDraft = 'ok';
    fireEvent.click(screen.getByRole('button', { name: '2 件を追加' }));
    await flush();
    expect(addedChoices().map((c) => c.draftId)).toEqual(['1', '2', '2', '3']);
    expect(appStore.getState().sheet).toBe(null);
  });

  it('draws only the entries on screen of a large import, shows progress, and stops on close with a count', async () => {
    const items = Array.from({ length: 2000 }, (_, i) => item(String(i)));
    const skipped = Array.from({ length: 3000 }, (_, i) => ({ issuer: `X${i}`, accountName: '', reason: 'invalidSecret' }));
    fake.answers.parseText = { drafts: [], migration: migration({ format: 'links', items, skipped, moreSkipped: 12345 }) };
    const pending = [];
    fake.answers.addFromDraft = (choice) => new Promise((resolve) => pending.push(() => resolve(`acc-${choice.draftId}`)));
    let vaultReads = 0;
    fake.answers.vault = () => {
      vaultReads += 1;
      return { accounts: [], groups: [] };
    };
    openSheet({ kind: 'add', start: 'paste' });
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: '読み取る' }));
    await flush();
    expect(screen.getByText(/から 2000 件のアカウントが見つかりました/)).toBeTruthy();
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes.length).toBeGreaterThan(5);
    expect(boxes.length).toBeLessThan(100);
    expect(document.querySelectorAll('.skipped-list li').length).toBeLessThan(100);
    // Entries past what the core lists are counted, never dropped without a word.
    expect(screen.getByText('ほかに 12345 件、追加できないものがあります。')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: '2000 件を追加' }));
    for (let i = 0; i < 3; i += 1) {
      await flush();
      await act(async () => pending.shift()());
      // Each add announces a change; the sheet's run reads the vault only once it ends.
      await act(async () => appStore.refreshVault());
    }
    await flush();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuetext')).toBe('3 / 2000 件を追加中…');
    expect(vaultReads).toBe(0);
    expect(screen.getByRole('button', { name: 'やり直す' }).disabled).toBe(true);

    // Closing stops the run: the add under way finishes, no further one is sent, and the
    // drafts not added are let go.
    act(() => appStore.open(null));
    await act(async () => pending.shift()());
    await flush();
    expect(addedChoices()).toHaveLength(4);
    expect(pending).toHaveLength(0);
    expect(appStore.getState().toast.text).toBe('2000 件のうち 4 件を追加して止めました');
    expect(vaultReads).toBe(1);
    await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
    const gone = discarded();
    expect(gone).not.toContain('0');
    expect(gone).not.toContain('2');
    expect(new Set(gone).size).toBeGreaterThanOrEqual(1996);
  });

  it('asks for the password of a protected export and goes back to the file step', async () => {
    fake.answers.importFile = (bytes, password) =>
      password == null ? new Error('importPasswordRequired:aegis') : password === 'right' ? migration({ format: 'aegis', items: [item('1')] }) : new Error('importWrongPassword');
    openSheet({ kind: 'add', start: 'migrate' });
    const file = new File(['{"db":"x"}'], 'aegis.json', { type: 'application/json' });
    fireEvent.change(screen.getByTestId('import-file'), { target: { files: [file] } });
    await flush();
    await flush();
    expect(screen.getByRole('dialog', { name: 'パスワードを入力' })).toBeTruthy();
    expect(screen.getByText('「aegis.json」（Aegis）はパスワードで守られています。書き出すときに決めたパスワードを入れてください。')).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
    const input = screen.getByLabelText('パスワード');
    fireEvent.change(input, { target: { value: 'wrong' } });
    fireEvent.click(screen.getByRole('button', { name: '開く' }));
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('パスワードが違います。');
    expect(screen.getByRole('dialog', { name: 'パスワードを入力' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '戻る' }));
    expect(screen.getByRole('dialog', { name: 'ほかのアプリから移行' })).toBeTruthy();
    fireEvent.change(screen.getByTestId('import-file'), { target: { files: [file] } });
    await flush();
    await flush();
    fireEvent.change(screen.getByLabelText('パスワード'), { target: { value: 'right' } });
    fireEvent.click(screen.getByRole('button', { name: '開く' }));
    await flush();
    expect(screen.getByText('Aegisから 1 件のアカウントが見つかりました。追加するものを選んでください。')).toBeTruthy();
    const passwords = fake.sent.filter((c) => c[0] === 'importFile').map((c) => c[2]);
    expect(passwords).toEqual([undefined, 'wrong', undefined, 'right']);
  });

  it('moves a failed drop of a file that is not a picture to the file step', async () => {
    fake.answers.importFile = new Error('importUnrecognized');
    openSheet();
    const zone = document.querySelector('.drop-zone');
    const file = new File(['hello'], 'notes.txt', { type: 'text/plain' });
    fireEvent.drop(zone, { dataTransfer: { files: [file] } });
    await flush();
    await flush();
    expect(screen.getByRole('dialog', { name: 'ほかのアプリから移行' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toMatch(/^このファイルの形式は読み取れませんでした。/);
  });

  it('refuses files over the limits without reading them', async () => {
    // A file that only claims its size: reading it would fail the test.
    const huge = (name, type, size) => {
      const file = new File(['x'], name, { type });
      Object.defineProperty(file, 'size', { value: size });
      file.arrayBuffer = () => {
        throw new Error('read');
      };
      return file;
    };
    const cases = [
      { file: huge('export.json', 'application/json', 33_554_433), message: /^ファイルが大きすぎて読み込めません。/ },
      { file: huge('qr.png', 'image/png', 64 * 1024 * 1024 + 1), message: /^画像を読み込めませんでした。/ },
    ];
    for (const c of cases) {
      act(() => appStore.open(null));
      openSheet();
      fireEvent.drop(document.querySelector('.drop-zone'), { dataTransfer: { files: [c.file] } });
      await flush();
      await flush();
      expect(screen.getByRole('alert').textContent).toMatch(c.message);
    }
    expect(fake.sent.filter((s) => s[0] === 'importFile' || s[0] === 'scanImage')).toEqual([]);

    // Exactly the import limit is still sent.
    fake.answers.importFile = migration({ items: [item('1')] });
    act(() => appStore.open(null));
    openSheet();
    const atLimit = new File(['x'], 'export.json', { type: 'application/json' });
    Object.defineProperty(atLimit, 'size', { value: 33_554_432 });
    fireEvent.drop(document.querySelector('.drop-zone'), { dataTransfer: { files: [atLimit] } });
    await flush();
    await flush();
    expect(fake.sent.filter((s) => s[0] === 'importFile').length).toBe(1);
  });

  it('outlines its drop zones only while files are dragged over them', () => {
    openSheet();
    const zones = [
      () => document.querySelector('.drop-zone'),
      () => {
        fireEvent.click(screen.getByText('ほかのアプリから移行'));
        return document.querySelector('.drop-zone.migrate');
      },
    ];
    for (const find of zones) {
      const zone = find();
      fireEvent.dragEnter(zone, { dataTransfer: { types: ['text/plain'] } });
      fireEvent.dragOver(zone, { dataTransfer: { types: ['text/plain'] } });
      expect(zone.classList.contains('dragging')).toBe(false);
      fireEvent.dragEnter(zone, { dataTransfer: { types: ['Files'] } });
      expect(zone.classList.contains('dragging')).toBe(true);
      fireEvent.dragLeave(zone, { dataTransfer: { types: ['Files'] } });
      expect(zone.classList.contains('dragging')).toBe(false);
      fireEvent.dragEnter(zone, { dataTransfer: { types: ['Files'] } });
      fireEvent.drop(zone, { dataTransfer: { types: ['Files'], files: [] } });
      expect(zone.classList.contains('dragging')).toBe(false);
    }
    expect(fake.sent.filter((s) => s[0] === 'importFile' || s[0] === 'scanImage')).toEqual([]);
  });

  it('scans a dropped picture', async () => {
    fake.answers.scanImage = { drafts: [draft('p1')], migration: null };
    openSheet();
    const zone = document.querySelector('.drop-zone');
    const png = new File([new Uint8Array([137, 80, 78, 71])], 'qr.png', { type: 'image/png' });
    fireEvent.drop(zone, { dataTransfer: { files: [new File(['x'], 'a.txt', { type: 'text/plain' }), png] } });
    await flush();
    await flush();
    const call = fake.sent.find((c) => c[0] === 'scanImage');
    expect(Array.from(call[1])).toEqual([137, 80, 78, 71]);
    expect(screen.getByRole('dialog', { name: '読み取った内容を確かめる' })).toBeTruthy();
  });

  it('discards every undecided draft when closed, also those of a read that answers late', async () => {
    fake.answers.parseText = { drafts: [], migration: migration({ items: [item('1'), item('2')] }) };
    openSheet({ kind: 'add', start: 'paste' });
    fireEvent.change(screen.getByRole('textbox'), { target: { value: 'x' } });
    fireEvent.click(screen.getByRole('button', { name: '読み取る' }));
    await flush();
    act(() => appStore.open(null));
    expect(discarded()).toEqual(['1', '2']);

    let answer;
    fake.answers.scanScreen = () => new Promise((resolve) => (answer = resolve));
    openSheet({ kind: 'add', start: 'screen' });
    act(() => appStore.open(null));
    await act(async () => answer({ drafts: [draft('late')], migration: null }));
    expect(discarded()).toEqual(['1', '2', 'late']);
  });

  it('never orphans drafts when a second read overlaps or replaces the first', async () => {
    const pending = [];
    fake.answers.parseText = () => new Promise((resolve) => pending.push(resolve));
    openSheet();
    const paste = (text) => {
      const event = new Event('paste', { bubbles: true, cancelable: true });
      event.clipboardData = { files: [], getData: () => text };
      act(() => document.dispatchEvent(event));
      return event;
    };
    expect(paste('first').defaultPrevented).toBe(true);
    paste('second');
    expect(screen.getByText('読み取っています…')).toBeTruthy();
    await act(async () => pending[1]({ drafts: [draft('b')], migration: null }));
    await act(async () => pending[0]({ drafts: [draft('a')], migration: null }));
    // The older read answered last: its drafts are dropped, the newer ones stay.
    expect(discarded()).toEqual(['a']);
    expect(screen.getByDisplayValue('GitHub')).toBeTruthy();
    // "やり直す" discards the review, and a new read replaces nothing else.
    fireEvent.click(screen.getByRole('button', { name: 'やり直す' }));
    expect(discarded()).toEqual(['a', 'b']);
  });

  it('adds a typed key and shows the core refusal of a nameless account', async () => {
    fake.answers.addManual = new Error('missingName');
    openSheet({ kind: 'add', start: 'manual' });
    const add = screen.getByRole('button', { name: '追加' });
    expect(add.disabled).toBe(true);
    expect(screen.getByLabelText('グループ').value).toBe('g1');
    fireEvent.change(screen.getByLabelText('キー'), { target: { value: 'JBSWY3DPEHPK3PXP' } });
    fireEvent.click(screen.getByRole('button', { name: '詳しい設定（サービスに指定があるときだけ）' }));
    fireEvent.change(screen.getByLabelText('種類'), { target: { value: 'hotp' } });
    expect(screen.queryByLabelText('間隔')).toBeNull();
    fireEvent.change(screen.getByLabelText('カウンター'), { target: { value: '7' } });
    fireEvent.click(add);
    await flush();
    expect(fake.sent.find((c) => c[0] === 'addManual')[1]).toEqual({
      issuer: '',
      accountName: '',
      secret: 'JBSWY3DPEHPK3PXP',
      groupId: 'g1',
      params: { kind: 'hotp', algorithm: 'SHA1', digits: 6, period: 30, counter: 7 },
    });
    expect(screen.getByRole('alert').textContent).toBe('サービス名かアカウント名を入れてください。');
    fake.answers.addManual = 'm1';
    fireEvent.click(add);
    await flush();
    expect(appStore.getState().selectedId).toBe('m1');
    expect(appStore.getState().sheet).toBe(null);
  });
});
