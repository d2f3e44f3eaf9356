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

// Whether the view `b`, answered at `bAt`, shows the same code as `a`, answered at `aAt` and
// counted down since. `at` is the page's own note of when a kept view was answered. The members
// are compared one by one: with thousands of accounts this runs thousands of times a second.
function sameView(a, aAt, b, bAt) {
  if (!a || a.code !== b.code || a.next !== b.next || a.period !== b.period) return false;
  if (a.remainingMs == null || b.remainingMs == null) return a.remainingMs === b.remainingMs;
  return Math.abs(a.remainingMs - (bAt - aAt) - b.remainingMs) <= CODES_SLACK_MS;
}

// The codes of an answer taken at `at` over those held: a view that only confirms its held
// one keeps that very object (with the time it was answered), so the rows whose code and
// lifetime stay as they were are not rendered again; the others are new, noting `at`. Most
// answers confirm every view, and then nothing new is built.
export function mergeCodes(prev, prevAt, list, at) {
  const confirms = (view) => {
    const held = prev[view.id];
    return sameView(held, held?.at ?? prevAt, view, at);
  };
  if (list.length === Object.keys(prev).length && list.every(confirms)) {
    return { codes: prev, unchanged: true };
  }
  const codes = {};
  for (const view of list) codes[view.id] = confirms(view) ? prev[view.id] : { ...view, at };
  return { codes, unchanged: false };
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
      ops.forgetSecrets();
    },

    // What the page must not keep once the app locks: the vault, a shown setup key (its sheet
    // would come back after the unlock without asking for the device owner again) and an open
    // add sheet (its drafts, and the bytes of a file waiting for its password).
    forgetSecrets() {
      const { sheet } = get();
      const gone = sheet?.kind === 'secret' || sheet?.kind === 'add';
      set({ accounts: [], groups: [], codes: {}, ...(gone ? { sheet: null } : {}) });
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
        const at = now();
        const was = get();
        // An answer that only confirms what the views already count down changes nothing:
        // keeping the state spares every code view a render (and the window a repaint)
        // between two ticks of the clock; otherwise only the rows it changed render again.
        const { codes, unchanged } = mergeCodes(was.codes, was.codesAt, list ?? [], at);
        if (unchanged) return;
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
    client.listen('lock-changed', (locked) => {
      // At once, not after the state read: that read may be slow or fail.
      if (locked === true) ops.forgetSecrets();
      return ops.refreshState();
    });
    client.listen('vault-changed', () => ops.refreshVault());
    return each(() => {
      if (isOpen(get().app)) ops.refreshCodes();
    });
  }

  return { ...store, ...ops, start };
}
