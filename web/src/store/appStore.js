import { createStore } from './createStore.js';
import { errorMessage } from '../rules/errors.js';
import { displayTitle } from '../rules/display.js';
import { COPIED_SUFFIX } from '../texts/common.js';
import { onTick } from '../hooks/useNow.js';

const SORT_KEY = 'sort';

function readSort(storage) {
  try {
    return storage?.getItem(SORT_KEY) || 'manual';
  } catch {
    return 'manual';
  }
}

// How far an answer's remaining time may stray from the count kept since the last one
// taken before it is taken as new (the answer's own trip time, on a busy machine).
const CODES_SLACK_MS = 250;

// Whether `next`, answered at `nextAt`, shows the same codes as `prev`, answered at `prevAt`,
// counted down since.
export function sameCodes(prev, prevAt, next, nextAt) {
  const ids = Object.keys(next);
  if (ids.length !== Object.keys(prev).length) return false;
  return ids.every((id) => {
    const a = prev[id];
    const b = next[id];
    if (!a) return false;
    const keys = Object.keys(b);
    if (keys.length !== Object.keys(a).length) return false;
    if (!keys.every((k) => k === 'remainingMs' || a[k] === b[k])) return false;
    if (a.remainingMs == null || b.remainingMs == null) return a.remainingMs === b.remainingMs;
    return Math.abs(a.remainingMs - (nextAt - prevAt) - b.remainingMs) <= CODES_SLACK_MS;
  });
}

export function isOpen(app) {
  return Boolean(app && app.onboarded && !app.locked);
}

// One window's state and the operations on it. `client` is the command client,
// `now` the clock, `storage` where the chosen list order is kept.
export function createAppStore({ client, now = Date.now, storage = null }) {
  const store = createStore({
    app: null,
    accounts: [],
    groups: [],
    codes: {},
    codesAt: now(),
    filter: { type: 'all' },
    sort: readSort(storage),
    query: '',
    selectedId: null,
    sheet: null,
    toast: null,
  });
  const set = store.setState;
  const get = store.getState;
  let vaultRun = null;
  let vaultAgain = false;
  let vaultHolds = 0;
  let vaultHeld = false;

  async function readVault() {
    let vault;
    try {
      vault = await client.vault();
    } catch {
      return;
    }
    const accounts = vault?.accounts ?? [];
    const patch = { accounts, groups: vault?.groups ?? [] };
    const { selectedId } = get();
    if (selectedId != null && !accounts.some((a) => a.id === selectedId)) patch.selectedId = null;
    set(patch);
    await ops.refreshCodes();
  }

  const ops = {
    async refreshState() {
      let app;
      try {
        app = await client.state();
      } catch {
        return;
      }
      set({ app });
      if (isOpen(app)) {
        await ops.refreshVault();
        return;
      }
      // A shown setup key must not outlive a lock: the sheet would come back after the
      // unlock without asking for the device owner again.
      const { sheet } = get();
      set({ accounts: [], groups: [], codes: {}, ...(sheet?.kind === 'secret' ? { sheet: null } : {}) });
    },

    // One vault read at a time: a change announced while one runs is read once after it,
    // however many came; while a burst of adds holds the refreshes, once after the burst.
    refreshVault() {
      if (vaultHolds > 0) {
        vaultHeld = true;
        return Promise.resolve();
      }
      vaultAgain = true;
      vaultRun ??= (async () => {
        while (vaultAgain) {
          vaultAgain = false;
          await readVault();
        }
        vaultRun = null;
      })();
      return vaultRun;
    },

    // Holds back vault reads until the returned function is called (once per hold).
    holdVault() {
      vaultHolds += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        vaultHolds -= 1;
        if (vaultHolds === 0 && vaultHeld) {
          vaultHeld = false;
          ops.refreshVault();
        }
      };
    },

    async refreshCodes() {
      try {
        const list = await client.codes();
        const codes = {};
        for (const view of list ?? []) codes[view.id] = view;
        const at = now();
        const was = get();
        // An answer that only confirms what the views already count down changes nothing:
        // keeping the state spares every code view a render (and the window a repaint)
        // between two ticks of the clock.
        if (sameCodes(was.codes, was.codesAt, codes, at)) return;
        set({ codes, codesAt: at });
      } catch {
        set({ codes: {} });
      }
    },

    setFilter: (filter) => set({ filter }),
    setQuery: (query) => set({ query }),
    select: (selectedId) => set({ selectedId }),
    open: (sheet) => set({ sheet }),

    setSort(sort) {
      try {
        storage?.setItem(SORT_KEY, sort);
      } catch {
        // Storage refused: the order still applies for this page's life.
      }
      set({ sort });
    },

    // `lead`: a name the text begins with, which the toast may shorten to keep the rest in sight.
    notify(text, tone = 'ok', lead = '') {
      set({ toast: lead ? { text, tone, at: now(), lead } : { text, tone, at: now() } });
    },

    fail(error) {
      ops.notify(errorMessage(error), 'error');
    },

    async copy(account) {
      try {
        await client.copyCode(account.id);
      } catch (error) {
        ops.fail(error);
        return false;
      }
      const title = displayTitle(account);
      ops.notify(`${title} ${COPIED_SUFFIX}`, 'ok', title);
      return true;
    },

    // Runs a command for a view; a failure becomes an error toast.
    async run(promise) {
      try {
        return { ok: true, value: await promise };
      } catch (error) {
        ops.fail(error);
        return { ok: false };
      }
    },
  };

  // Page start-up: state, the two lifelong subscriptions, and the code refresh. The codes are
  // asked for at the clock's tick, so the page wakes once a second for the codes and the
  // countdowns together; the clock stands still while the page is hidden and ticks as soon as
  // it is shown again, so the codes catch up then.
  function start({ onTick: each = onTick } = {}) {
    ops.refreshState();
    client.listen('lock-changed', () => ops.refreshState());
    client.listen('vault-changed', () => ops.refreshVault());
    return each(() => {
      if (isOpen(get().app)) ops.refreshCodes();
    });
  }

  return { ...store, ...ops, start };
}
