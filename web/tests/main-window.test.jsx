import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';

const sent = [];
const answers = {};
vi.mock('../src/client.js', () => {
  const call =
    (name) =>
    async (...args) => {
      sent.push([name, ...args]);
      const answer = answers[name];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === 'function' ? answer(...args) : (answer ?? null);
    };
  const client = new Proxy(
    { listen: () => () => {}, startDragging: () => {}, toggleMaximize: () => {} },
    { get: (target, key) => (key in target ? target[key] : call(key)) },
  );
  return { client, createClient: () => client, COMMAND_NAMES: [] };
});

const { appStore } = await import('../src/store/index.js');
const { default: Shell } = await import('../src/components/Shell.jsx');
const { default: ContextMenu } = await import('../src/components/ContextMenu.jsx');
const { default: Toast } = await import('../src/components/Toast.jsx');
const { keyEvent } = await import('./helpers/keyEvent.js');

const params = { kind: 'totp', algorithm: 'SHA1', digits: 6, period: 30, counter: 0 };
function acct(id, fields = {}) {
  return {
    id,
    issuer: '',
    accountName: '',
    params,
    groupId: null,
    favorite: false,
    color: 'blue',
    note: '',
    website: '',
    icon: null,
    sortOrder: 0,
    createdAt: 1_700_000_000,
    lastUsedAt: null,
    updatedAt: 1_700_000_000,
    missingKey: false,
    ...fields,
  };
}

// The value shown beside a field's label in the detail pane.
const fieldValue = (label) =>
  [...document.querySelectorAll('.detail-pane .field')].find((f) => f.querySelector('.field-label')?.textContent === label)
    ?.querySelector('.field-value')?.textContent;

const ACCOUNTS = [
  acct('a', { issuer: 'GitHub', accountName: 'me', lastUsedAt: 1_700_000_100 }),
  acct('b', { issuer: 'Bank', favorite: true, groupId: 'g1' }),
  acct('c', { issuer: 'Counter', params: { ...params, kind: 'hotp', counter: 4 } }),
  acct('d', { issuer: 'Lost', missingKey: true }),
];

function setVault({ hideCodes = false, remainingMs = 12_000 } = {}) {
  const now = Date.now();
  appStore.setState({
    app: { onboarded: true, locked: false, lockEnabled: true, hideCodes, shortcutOk: true, shortcut: 'shift+super+Space' },
    accounts: ACCOUNTS,
    groups: [{ id: 'g1', name: '仕事', color: 'green' }],
    codes: {
      a: { id: 'a', code: '123456', next: '654321', period: 30, remainingMs },
      b: { id: 'b', code: '12345678', next: null, period: 30, remainingMs: 4000 },
      c: { id: 'c', code: '7654321', next: null, period: 0, remainingMs: null },
    },
    codesAt: now,
    filter: { type: 'all' },
    sort: 'manual',
    query: '',
    selectedId: null,
    sheet: null,
    toast: null,
  });
}

const rowNames = () => screen.queryAllByRole('option').map((r) => r.id.slice(4));

beforeEach(() => {
  sent.length = 0;
  for (const k of Object.keys(answers)) delete answers[k];
  setVault();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('list pane', () => {
  it('shows grouped codes, masked runs, the missing-key badge and the sidebar counts', () => {
    render(<Shell />);
    const list = screen.getByRole('listbox', { name: 'すべてのアカウント' });
    expect(within(list).getByText('123 456')).toBeTruthy();
    expect(within(list).getByText('1234 5678')).toBeTruthy();
    expect(within(list).getByText('鍵なし').getAttribute('title')).toBe('キーチェーンに鍵が見つかりません');
    expect(screen.getByText('この Mac・4 件')).toBeTruthy();
    cleanup();
    setVault({ hideCodes: true });
    render(<Shell />);
    expect(screen.getAllByText('••••••').length).toBe(1);
    expect(screen.getByText('••••••••')).toBeTruthy();
  });

  it('warns at five seconds or less in the row', () => {
    render(<Shell />);
    expect(screen.getByText('1234 5678').closest('.row-code').className).toContain('warn');
    expect(screen.getByText('123 456').closest('.row-code').className).not.toContain('warn');
  });

  it('labels the order button with the recent order under the recent filter, and checks the chosen one', () => {
    appStore.setSort('name');
    appStore.setFilter({ type: 'recent' });
    render(<Shell />);
    const button = screen.getByRole('button', { name: /最近使った順/ });
    fireEvent.click(button);
    const checked = screen.getAllByRole('menuitem').filter((m) => m.querySelector('svg'));
    expect(checked.map((m) => m.textContent)).toEqual(['名前順']);
  });

  it('copies the first match on Return when the selection is not among the matches', async () => {
    appStore.select('d');
    render(<Shell />);
    const search = screen.getByPlaceholderText('アカウントを検索');
    fireEvent.change(search, { target: { value: 'git' } });
    await act(async () => {
      fireEvent.keyDown(search, { key: 'Enter' });
    });
    expect(appStore.getState().selectedId).toBe('a');
    expect(sent).toContainEqual(['copyCode', 'a']);
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(appStore.getState().query).toBe('');
  });

  it('moves the selection with the arrows, clamped at both ends', () => {
    render(<Shell />);
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(appStore.getState().selectedId).toBe('a');
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(appStore.getState().selectedId).toBe('a');
    for (let i = 0; i < 5; i += 1) fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(appStore.getState().selectedId).toBe('d');
  });

  it('draws only the rows on screen of a long list; the arrows bring the chosen row into view', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => acct(`n${i}`, { issuer: `Service ${i}` }));
    appStore.setState({ accounts: many, codes: {} });
    render(<Shell />);
    const drawn = rowNames();
    expect(drawn[0]).toBe('n0');
    expect(drawn.length).toBeLessThan(60);
    expect(screen.getAllByRole('option')[0].getAttribute('aria-setsize')).toBe('2000');
    for (let i = 0; i < 40; i += 1) fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(appStore.getState().selectedId).toBe('n39');
    const chosen = screen.getByRole('option', { selected: true });
    expect(chosen.id).toBe('row-n39');
    expect(chosen.getAttribute('aria-posinset')).toBe('40');

    // A search narrows the list and draws its rows from the top.
    const search = screen.getByPlaceholderText('アカウントを検索');
    await act(async () => fireEvent.change(search, { target: { value: 'service 1999' } }));
    expect(rowNames()).toEqual(['n1999']);
  });

  it('does nothing on the arrows in an empty list', () => {
    appStore.setFilter({ type: 'group', id: 'none' });
    render(<Shell />);
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(appStore.getState().selectedId).toBeNull();
    expect(screen.getByText('グループ', { selector: 'h1' })).toBeTruthy();
    expect(screen.getByText('右クリックの「グループへ移動」で入れられます。')).toBeTruthy();
  });

  it('tells what a search did not find', () => {
    appStore.setQuery('zzz');
    render(<Shell />);
    expect(screen.getByText('「zzz」は見つかりません')).toBeTruthy();
  });

  it('moves an account into a group and out of it from the row menu', async () => {
    render(<Shell />);
    fireEvent.contextMenu(document.getElementById('row-a'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: '「仕事」へ移動' })));
    expect(sent).toContainEqual(['updateAccount', 'a', { groupId: 'g1' }]);
    fireEvent.contextMenu(document.getElementById('row-b'));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: '「仕事」から外す' })));
    expect(sent).toContainEqual(['updateAccount', 'b', { groupId: null }]);
  });

  it('disables copying for an account without its key', () => {
    render(<Shell />);
    fireEvent.contextMenu(document.getElementById('row-d'));
    expect(screen.getByRole('menuitem', { name: 'コードをコピー' }).disabled).toBe(true);
  });

  it('switches to all accounts when the active group is deleted', async () => {
    appStore.setFilter({ type: 'group', id: 'g1' });
    render(<Shell />);
    fireEvent.contextMenu(screen.getByRole('button', { name: /仕事/ }));
    await act(async () => fireEvent.click(screen.getByRole('menuitem', { name: 'グループを削除' })));
    expect(sent).toContainEqual(['deleteGroup', 'g1']);
    expect(appStore.getState().filter).toEqual({ type: 'all' });
  });
});

describe('detail pane', () => {
  it('shows the code, ruler, seconds and next code', () => {
    // The clock stands still here, so a slow machine cannot move the countdown on.
    vi.useFakeTimers({ toFake: ['Date'] });
    setVault();
    appStore.select('a');
    render(<Shell />);
    const bar = screen.getByRole('progressbar', { name: '残り時間' });
    expect(bar.getAttribute('aria-valuetext')).toBe('あと 12 秒');
    // Thirty ticks, eighteen of them spent: the current one is the nineteenth.
    const ticks = bar.querySelector('canvas');
    expect(ticks.dataset.ticks).toBe('30');
    expect(ticks.dataset.current).toBe('18');
    expect(screen.getByText('654 321')).toBeTruthy();
    expect(fieldValue('方式')).toBe('時間ベース（TOTP）・SHA-1・6 桁・30 秒ごと');
  });

  it('hides the next code while codes are hidden, and shows it while held', () => {
    setVault({ hideCodes: true });
    appStore.select('a');
    render(<Shell />);
    expect(screen.queryByText('654 321')).toBeNull();
    const hold = screen.getByRole('button', { name: /押している間だけ表示/ });
    fireEvent.mouseDown(hold);
    expect(screen.getByText('654 321')).toBeTruthy();
    fireEvent.mouseUp(hold);
    expect(screen.queryByText('654 321')).toBeNull();
  });

  it('shows the counter form without a ruler for a counter-based account', async () => {
    appStore.select('c');
    render(<Shell />);
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect(fieldValue('方式')).toBe('カウンター（HOTP）・SHA-1・6 桁・カウンター 4');
    // Broken only after a separator: the counter stays with its word.
    expect([...document.querySelectorAll('.field-value .unbroken')].map((e) => e.textContent)).toEqual([
      'カウンター（HOTP）・',
      'SHA-1・',
      '6 桁・',
      'カウンター 4',
    ]);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /次のコードを作る/ })));
    expect(sent).toContainEqual(['nextHotp', 'c']);
  });

  it('shows the warning card for an account without its key; copying still asks the core', async () => {
    answers.copyCode = new Error('missingKey');
    appStore.select('d');
    render(<Shell />);
    expect(screen.getByText('このアカウントのコードは作れません。サービス側で 2 段階認証を設定し直し、もう一度追加してください。')).toBeTruthy();
    expect(screen.getByRole('button', { name: /セットアップキー/ }).disabled).toBe(true);
    await act(async () => fireEvent.keyDown(window, { key: 'c', ctrlKey: true }));
    expect(sent).toContainEqual(['copyCode', 'd']);
    expect(appStore.getState().toast.tone).toBe('error');
  });

  it('does not copy the code on Ctrl+C inside the search field', async () => {
    appStore.select('a');
    render(<Shell />);
    const search = screen.getByPlaceholderText('アカウントを検索');
    search.focus();
    await act(async () => fireEvent.keyDown(search, { key: 'c', ctrlKey: true }));
    expect(sent.filter((s) => s[0] === 'copyCode')).toEqual([]);
  });

  it('shows the copied state after a copy', async () => {
    appStore.select('a');
    render(<Shell />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /^コピー$/ })));
    expect(screen.getByText('コピーしました')).toBeTruthy();
    expect(appStore.getState().toast.text).toBe('GitHub のコードをコピーしました');
  });

  // The row names the check the machine makes: Touch ID only where there is a reader, and none
  // where the machine can make no check (the key then opens without one).
  for (const [biometry, canAuthenticate, hint] of [
    ['touchId', true, '見るたびに Touch ID で確認します'],
    ['none', true, '見るたびにログインパスワードで確認します'],
    ['none', false, null],
  ]) {
    it(`names the check of the setup-key row (${biometry}, ${canAuthenticate ? 'can' : 'cannot'} authenticate)`, () => {
      appStore.setState({ app: { ...appStore.getState().app, biometry, canAuthenticate } });
      appStore.select('a');
      render(<Shell />);
      const row = screen.getByRole('button', { name: /セットアップキー/ });
      if (hint) expect(row.textContent).toBe(`セットアップキー${hint}`);
      else expect(row.textContent).toBe('セットアップキー');
    });
  }

  // An input method's Escape (a conversion being cancelled) is not the sheet's Escape.
  it('keeps a sheet open on Escape while an input method composes', () => {
    render(<Shell />);
    act(() => appStore.open({ kind: 'group' }));
    fireEvent.keyDown(window, { key: 'Escape', isComposing: true });
    fireEvent.keyDown(window, { key: 'Escape', keyCode: 229 });
    expect(appStore.getState().sheet).toEqual({ kind: 'group' });
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(appStore.getState().sheet).toBeNull();
  });

  it('opens the setup-key sheet with the answer', async () => {
    answers.revealSecret = { key: 'JBSW Y3DP', uri: 'otpauth://totp/x?secret=JBSWY3DP' };
    appStore.select('a');
    render(<Shell />);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: /セットアップキー/ })));
    expect(appStore.getState().sheet).toEqual({
      kind: 'secret',
      id: 'a',
      key: 'JBSW Y3DP',
      uri: 'otpauth://totp/x?secret=JBSWY3DP',
    });
  });
});

// Each shortcut is pressed as its tooltip or key cap names it, so a name that the window
// does not answer to fails here.
describe('window keys', () => {
  const shown = (title) => /（(.+)）$/.exec(title)?.[1] ?? title;
  const titled = (name) => shown(screen.getByRole('button', { name }).getAttribute('title'));

  const opening = [
    { button: /^アカウントを追加（/, sheet: { kind: 'add' } },
    { button: /^設定（/, sheet: { kind: 'settings' } },
  ];
  for (const c of opening) {
    it(`${c.button.source} opens its sheet with the keys it names, unless one is open`, () => {
      render(<Shell />);
      const keys = titled(c.button);
      expect(keys).toMatch(/^Ctrl\+/);
      fireEvent.keyDown(window, keyEvent(keys));
      expect(appStore.getState().sheet).toEqual(c.sheet);
      act(() => appStore.open({ kind: 'group' }));
      fireEvent.keyDown(window, keyEvent(keys));
      expect(appStore.getState().sheet).toEqual({ kind: 'group' });
    });
  }

  it('the add sheet\'s screen cap opens the sheet and scans the screen', () => {
    render(<Shell />);
    act(() => appStore.open({ kind: 'add' }));
    const cap = screen.getByRole('button', { name: /画面の QR を読み取る/ }).querySelector('.keycap').textContent;
    expect(cap).toBe('Ctrl+Shift+N');
    act(() => appStore.open(null));
    fireEvent.keyDown(window, keyEvent(cap));
    expect(appStore.getState().sheet).toEqual({ kind: 'add', start: 'screen' });
  });

  it('the search field\'s cap focuses the search', () => {
    render(<Shell />);
    const search = screen.getByPlaceholderText('アカウントを検索');
    const cap = search.parentElement.querySelector('.keycap').textContent;
    expect(cap).toBe('Ctrl+F');
    fireEvent.keyDown(window, keyEvent(cap));
    expect(document.activeElement).toBe(search);
  });

  it('the detail pane\'s edit and copy keys do what their tooltips say', async () => {
    appStore.select('a');
    const { container } = render(<Shell />);
    const copyKeys = shown(container.querySelector('.code-button').getAttribute('title'));
    await act(async () => fireEvent.keyDown(window, keyEvent(copyKeys)));
    expect(sent).toContainEqual(['copyCode', 'a']);
    fireEvent.keyDown(window, keyEvent(titled(/^編集（/)));
    expect(appStore.getState().sheet).toEqual({ kind: 'edit', id: 'a' });
  });

  it('the lock button\'s keys lock, even with a sheet open', async () => {
    render(<Shell />);
    const keys = titled(/^今すぐロック（/);
    expect(keys).toBe('Ctrl+Alt+L');
    act(() => appStore.open({ kind: 'settings' }));
    await act(async () => fireEvent.keyDown(window, keyEvent(keys)));
    expect(sent).toContainEqual(['lock']);
  });

  it('shows no Mac key symbol in the shell, its tooltips or the add sheet', () => {
    appStore.select('a');
    const { container } = render(<Shell />);
    act(() => appStore.open({ kind: 'add' }));
    const attributes = [...container.querySelectorAll('[title], [aria-label]')].flatMap((el) => [
      el.getAttribute('title') ?? '',
      el.getAttribute('aria-label') ?? '',
    ]);
    expect([document.body.textContent, ...attributes].join('\n')).not.toMatch(/[⌘⌃⌥⇧↩]/u);
  });
});

describe('shared widgets', () => {
  it('pulls a menu opened near the bottom-right corner inside the window', () => {
    const rect = { width: 210, height: 100, top: 0, left: 0, right: 0, bottom: 0 };
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue(rect);
    window.innerWidth = 1000;
    window.innerHeight = 700;
    render(<ContextMenu x={990} y={690} items={[{ label: 'x', action: () => {} }]} onClose={() => {}} />);
    let menu = screen.getByRole('menu');
    expect([menu.style.left, menu.style.top]).toEqual(['782px', '592px']);
    cleanup();
    render(<ContextMenu x={100} y={120} items={[{ label: 'x', action: () => {} }]} onClose={() => {}} />);
    menu = screen.getByRole('menu');
    expect([menu.style.left, menu.style.top]).toEqual(['100px', '120px']);
    spy.mockRestore();
  });

  it('closes the menu first, then runs the item', () => {
    const order = [];
    render(
      <ContextMenu x={0} y={0} items={[{ label: 'x', action: () => order.push('run') }]} onClose={() => order.push('close')} />,
    );
    fireEvent.click(screen.getByRole('menuitem', { name: 'x' }));
    expect(order).toEqual(['close', 'run']);
  });

  it('shows the same toast text twice, each for its full time', () => {
    vi.useFakeTimers();
    vi.setSystemTime(1000);
    render(<Toast />);
    act(() => appStore.notify('同じ'));
    expect(document.querySelector('.toast.shown')).toBeTruthy();
    act(() => vi.advanceTimersByTime(2000));
    vi.setSystemTime(3000);
    act(() => appStore.notify('同じ'));
    act(() => vi.advanceTimersByTime(2000));
    expect(document.querySelector('.toast.shown')).toBeTruthy();
    act(() => vi.advanceTimersByTime(300));
    expect(document.querySelector('.toast.shown')).toBeNull();
    act(() => appStore.fail('locked'));
    act(() => vi.advanceTimersByTime(4000));
    expect(document.querySelector('.toast.shown.error')).toBeTruthy();
    act(() => vi.advanceTimersByTime(300));
    expect(document.querySelector('.toast.shown')).toBeNull();
  });
});
