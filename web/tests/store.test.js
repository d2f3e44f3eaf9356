import { describe, expect, it, vi } from 'vitest';
import { createAppStore } from '../src/store/appStore.js';
import { lifetime } from '../src/rules/lifetime.js';

const OPEN = { onboarded: true, locked: false, hideCodes: false };

function fakeClient(overrides = {}) {
  const listeners = {};
  const sent = [];
  const client = {
    state: async () => OPEN,
    vault: async () => ({ accounts: [{ id: 'a', issuer: 'GitHub', accountName: 'me' }], groups: [] }),
    codes: async () => [{ id: 'a', code: '123456', next: '654321', period: 30, remainingMs: 20000 }],
    copyCode: async (id) => {
      sent.push(['copy_code', id]);
      return null;
    },
    listen(event, handler) {
      listeners[event] = handler;
      return () => delete listeners[event];
    },
    ...overrides,
  };
  return { client, listeners, sent };
}

function memoryStorage(initial = {}) {
  const data = { ...initial };
  return { getItem: (k) => data[k] ?? null, setItem: (k, v) => (data[k] = String(v)), data };
}

describe('window store', () => {
  it('reads the list order from local storage and writes it back', () => {
    const storage = memoryStorage({ sort: 'name' });
    const store = createAppStore({ client: fakeClient().client, storage });
    expect(store.getState().sort).toBe('name');
    store.setSort('recent');
    expect(storage.data.sort).toBe('recent');
    expect(store.getState().sort).toBe('recent');
    expect(createAppStore({ client: fakeClient().client, storage: memoryStorage() }).getState().sort).toBe('manual');
  });

  it('reads state, vault and codes when open', async () => {
    let t = 5000;
    const store = createAppStore({ client: fakeClient().client, now: () => t });
    t = 7000;
    await store.refreshState();
    const s = store.getState();
    expect(s.app).toEqual(OPEN);
    expect(s.accounts.map((a) => a.id)).toEqual(['a']);
    expect(s.codes.a.code).toBe('123456');
    expect(s.codesAt).toBe(7000);
  });

  it('empties the data when locked and drops a shown setup key', async () => {
    let app = OPEN;
    const store = createAppStore({ client: fakeClient({ state: async () => app }).client });
    await store.refreshState();
    store.open({ kind: 'secret', id: 'a', key: 'ABCD EFGH', uri: 'otpauth://...' });
    app = { ...OPEN, locked: true };
    await store.refreshState();
    const s = store.getState();
    expect(s.accounts).toEqual([]);
    expect(s.codes).toEqual({});
    expect(s.sheet).toBeNull();
  });

  it('keeps any other sheet across a lock', async () => {
    let app = OPEN;
    const store = createAppStore({ client: fakeClient({ state: async () => app }).client });
    store.open({ kind: 'settings' });
    app = { ...OPEN, locked: true };
    await store.refreshState();
    expect(store.getState().sheet).toEqual({ kind: 'settings' });
  });

  it('clears a selection whose account left the vault', async () => {
    let accounts = [{ id: 'a' }, { id: 'b' }];
    const store = createAppStore({ client: fakeClient({ vault: async () => ({ accounts, groups: [] }) }).client });
    await store.refreshVault();
    store.select('b');
    accounts = [{ id: 'a' }];
    await store.refreshVault();
    expect(store.getState().selectedId).toBeNull();
    store.select('a');
    await store.refreshVault();
    expect(store.getState().selectedId).toBe('a');
  });

  it('keeps its codes while an answer only confirms their countdown, and takes any other answer', async () => {
    const A = { id: 'a', code: '123456', next: '654321', period: 30, remainingMs: 20000 };
    const cases = [
      { name: 'counted down', second: [{ ...A, remainingMs: 19100 }], kept: true },
      { name: 'another code', second: [{ ...A, code: '111111', remainingMs: 19100 }], kept: false },
      { name: 'another next code', second: [{ ...A, next: '222222', remainingMs: 19100 }], kept: false },
      { name: 'a jump in time', second: [{ ...A, remainingMs: 25000 }], kept: false },
      { name: 'one more account', second: [{ ...A, remainingMs: 19100 }, { ...A, id: 'b' }], kept: false },
      { name: 'no account', second: [], kept: false },
    ];
    for (const c of cases) {
      let answer = [A];
      let t = 1000;
      const store = createAppStore({ client: fakeClient({ codes: async () => answer }).client, now: () => t });
      await store.refreshCodes();
      const before = store.getState();
      let notified = 0;
      store.subscribe(() => (notified += 1));
      answer = c.second;
      t = 2000;
      await store.refreshCodes();
      expect(store.getState() === before, c.name).toBe(c.kept);
      expect(notified, c.name).toBe(c.kept ? 0 : 1);
      if (!c.kept) expect(store.getState().codesAt, c.name).toBe(2000);
    }
  });

  it('takes from an answer only the views that changed: the rows kept count down as before', async () => {
    const A = { id: 'a', code: '123456', next: '654321', period: 60, remainingMs: 50000 };
    const B = { id: 'b', code: '111111', next: '222222', period: 30, remainingMs: 1000 };
    let answer = [A, B];
    let t = 1000;
    const store = createAppStore({ client: fakeClient({ codes: async () => answer }).client, now: () => t });
    await store.refreshCodes();
    const first = store.getState().codes;
    // Two seconds on, b has turned over and a has only counted down.
    answer = [{ ...A, remainingMs: 48000 }, { ...B, code: '222222', next: '333333', remainingMs: 29000 }];
    t = 3000;
    await store.refreshCodes();
    const { codes, codesAt } = store.getState();
    expect(codes.a).toBe(first.a);
    expect(codes.b).not.toBe(first.b);
    expect(codes.b.code).toBe('222222');
    // Each view's lifetime runs from the answer that brought it.
    expect(lifetime(codes.a, codesAt, 4000).remainingMs).toBe(47000);
    expect(lifetime(codes.b, codesAt, 4000).remainingMs).toBe(28000);
  });

  it('keeps the vault on a failed read, and empties the codes on a failed one', async () => {
    let fail = false;
    const { client } = fakeClient({
      vault: async () => {
        if (fail) throw 'storage';
        return { accounts: [{ id: 'a' }], groups: [{ id: 'g' }] };
      },
      codes: async () => {
        if (fail) throw 'storage';
        return [{ id: 'a', code: '1', period: 30, remainingMs: 1 }];
      },
    });
    let t = 1;
    const store = createAppStore({ client, now: () => t });
    await store.refreshVault();
    t = 2;
    fail = true;
    await store.refreshVault();
    await store.refreshCodes();
    const s = store.getState();
    expect(s.accounts).toEqual([{ id: 'a' }]);
    expect(s.groups).toEqual([{ id: 'g' }]);
    expect(s.codes).toEqual({});
    expect(s.codesAt).toBe(1);
    expect(s.toast).toBeNull();
  });

  it('copies with a toast, and fails with the mapped message', async () => {
    let t = 10;
    const ok = fakeClient();
    const store = createAppStore({ client: ok.client, now: () => t });
    await expect(store.copy({ id: 'a', issuer: 'GitHub', accountName: 'me' })).resolves.toBe(true);
    expect(ok.sent).toEqual([['copy_code', 'a']]);
    expect(store.getState().toast).toEqual({ text: 'GitHub のコードをコピーしました', tone: 'ok', at: 10, lead: 'GitHub' });

    const bad = createAppStore({
      client: fakeClient({ copyCode: async () => Promise.reject('missingKey') }).client,
      now: () => t,
    });
    await expect(bad.copy({ id: 'a', issuer: '', accountName: '' })).resolves.toBe(false);
    expect(bad.getState().toast).toEqual({
      text: 'このアカウントの鍵がキーチェーンに見つかりません。サービス側で設定し直してください。',
      tone: 'error',
      at: 10,
    });
  });

  it('makes the same text twice two messages', () => {
    let t = 1;
    const store = createAppStore({ client: fakeClient().client, now: () => t });
    store.notify('x');
    const first = store.getState().toast;
    t = 2;
    store.notify('x');
    expect(store.getState().toast).not.toBe(first);
    expect(store.getState().toast.at).toBe(2);
  });

  it('starts: subscribes to lock and vault changes and refreshes codes only while open', async () => {
    let app = { ...OPEN, locked: true };
    let codesAsked = 0;
    const fake = fakeClient({
      state: async () => app,
      codes: async () => {
        codesAsked += 1;
        return [];
      },
    });
    const store = createAppStore({ client: fake.client });
    let tick;
    store.start({ onTick: (fn) => (tick = fn) });
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(Object.keys(fake.listeners).sort()).toEqual(['lock-changed', 'vault-changed']);
    tick();
    expect(codesAsked).toBe(0);
    app = OPEN;
    await fake.listeners['lock-changed'](false);
    const before = codesAsked;
    tick();
    expect(codesAsked).toBe(before + 1);
  });

  it('drops a shown setup key and an open add sheet as soon as the app locks', async () => {
    for (const sheet of [
      { kind: 'secret', id: 'a', key: 'ABCD EFGH', uri: 'otpauth://...' },
      { kind: 'add', start: 'screen' },
    ]) {
      let answer = async () => OPEN;
      const fake = fakeClient({ state: () => answer() });
      const store = createAppStore({ client: fake.client });
      store.start({ onTick: () => {} });
      await new Promise((r) => setTimeout(r, 0));
      store.open(sheet);
      // The state read after the lock never answers: the page forgets anyway.
      answer = () => new Promise(() => {});
      fake.listeners['lock-changed'](true);
      expect(store.getState().sheet).toBeNull();
      expect(store.getState().accounts).toEqual([]);
    }
  });

  it('reads the vault once after a run of changes, not once per change', async () => {
    const answers = [];
    let reads = 0;
    const fake = fakeClient({
      vault: () => {
        reads += 1;
        return new Promise((resolve) => answers.push(resolve));
      },
    });
    const store = createAppStore({ client: fake.client });
    const answer = async (accounts) => {
      answers.shift()({ accounts, groups: [] });
      await new Promise((r) => setTimeout(r, 0));
    };
    // Five changes announced while the first read is under way: one more read, after it.
    const first = store.refreshVault();
    for (let i = 0; i < 5; i += 1) store.refreshVault();
    expect(reads).toBe(1);
    await answer([{ id: 'a' }]);
    expect(reads).toBe(2);
    await answer([{ id: 'a' }, { id: 'b' }]);
    await first;
    expect(reads).toBe(2);
    expect(store.getState().accounts.map((a) => a.id)).toEqual(['a', 'b']);

    // Held for a burst of adds: nothing is read until the burst ends, then once.
    const release = store.holdVault();
    for (let i = 0; i < 100; i += 1) store.refreshVault();
    expect(reads).toBe(2);
    release();
    release();
    expect(reads).toBe(3);
    await answer([{ id: 'a' }, { id: 'b' }, { id: 'c' }]);
    expect(store.getState().accounts).toHaveLength(3);
    // A burst that announced nothing reads nothing.
    store.holdVault()();
    expect(reads).toBe(3);
  });

  it('asks for codes at each tick of the clock, none while the page is hidden, and at once when it is shown again', async () => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000);
    let visibility = 'visible';
    const descriptor = Object.getOwnPropertyDescriptor(Document.prototype, 'visibilityState');
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    let codesAsked = 0;
    const fake = fakeClient({
      codes: async () => {
        codesAsked += 1;
        return [];
      },
    });
    const stop = createAppStore({ client: fake.client }).start();
    try {
      await vi.advanceTimersByTimeAsync(0);
      const open = codesAsked;
      expect(open).toBeGreaterThan(0);
      // The clock ticks just after each whole second.
      await vi.advanceTimersByTimeAsync(1100);
      expect(codesAsked).toBe(open + 1);
      visibility = 'hidden';
      document.dispatchEvent(new Event('visibilitychange'));
      await vi.advanceTimersByTimeAsync(3000);
      expect(codesAsked).toBe(open + 1);
      visibility = 'visible';
      document.dispatchEvent(new Event('visibilitychange'));
      expect(codesAsked).toBe(open + 2);
      await vi.advanceTimersByTimeAsync(1000);
      expect(codesAsked).toBe(open + 3);
    } finally {
      stop();
      vi.useRealTimers();
      delete document.visibilityState;
      if (descriptor) Object.defineProperty(Document.prototype, 'visibilityState', descriptor);
    }
  });
});
