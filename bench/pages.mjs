// The main window's pages with a vault of 2,000 accounts, in chromium against the test host
// (the real core behind HTTP). Prints, beside their goals:
//  - a keystroke in the search field to the filtered list drawn (the key's event time to the
//    end of the first frame that shows the new list);
//  - the main thread's time for the once-a-second code refresh, from a trace: the tasks from
//    the arrival of the `codes` answer until the page is idle again; and, for scale, the main
//    thread's busy time per second overall (the refresh, the countdown's ten ticks and the
//    frames they draw; BENCH_DETAIL=1 lists what that time goes to).
//
//   ZENTOKA_TEST_HOST=build/tests/e2e/zentoka-test-host scripts/session scripts/with-node node bench/pages.mjs
//
// Not a test: figures move with the machine's load.

import { launchBrowser, openWindow, startHost, waitFor } from '../tests/e2e/lib/harness.js';

const COUNT = 2000;
const SECRET = 'JBSWY3DPEHPK3PXP';
const TRACE_SECONDS = 20;
const GOAL_KEYSTROKE_MS = 50;
const GOAL_REFRESH_MS = 16;
const SIZES = [
  [860, 520],
  [1120, 720],
];

const pad = (n) => String(n).padStart(4, '0');
const accounts = Array.from({ length: COUNT }, (_, i) => ({
  issuer: `Service ${pad(i + 1)}`,
  accountName: `user${i + 1}@example.com`,
  secret: SECRET,
  note: i % 7 === 0 ? `メモ ${i}` : '',
}));

// How many accounts the list shows for a query, by the pages' own rule.
function matches(query) {
  const needle = query.trim().toLowerCase();
  if (!needle) return COUNT;
  return accounts.filter((a) => [a.issuer, a.accountName, '', a.note].some((f) => f.toLowerCase().includes(needle)))
    .length;
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted.at(-1), n: sorted.length };
}

const fmt = (ms) => `${ms.toFixed(1).padStart(6)} ms`;

function line(label, s, goal = null) {
  const beside = goal == null ? '' : `   goal <= ${goal} ms (p95 ${s.p95 <= goal ? 'meets' : 'MISSES'})`;
  console.log(`${label.padEnd(46)} median ${fmt(s.median)}  p95 ${fmt(s.p95)}  max ${fmt(s.max)}  (n=${s.n})${beside}`);
}

// In the page: from the key's event time to the end of the first frame whose list shows
// `count` rows (or the empty state for none). The listener is in place when this resolves;
// `window.__keystroke` then resolves with the time in ms.
function armKeystroke(page, count) {
  return page.evaluate(
    (want) => {
      window.__keystroke = new Promise((resolve) => {
        const input = document.querySelector('.search input');
        input.addEventListener(
          'keydown',
          (event) => {
            const start = event.timeStamp;
            const drawn = () => {
              if (want === 0) return document.querySelector('.list-empty') != null;
              // The list's length; pages that draw every row do not say it, so count them.
              const first = document.querySelector('.rows [role="option"]');
              const size = first?.getAttribute('aria-setsize') ?? document.querySelectorAll('.rows [role="option"]').length;
              return first != null && Number(size) === want;
            };
            const frame = () => {
              if (!drawn()) {
                requestAnimationFrame(frame);
                return;
              }
              // This frame paints the new list; a message posted now runs once it is done.
              const channel = new MessageChannel();
              channel.port1.onmessage = () => resolve(performance.now() - start);
              channel.port2.postMessage(null);
            };
            requestAnimationFrame(frame);
          },
          { once: true, capture: true },
        );
      });
    },
    count,
  );
}

async function keystrokes(page) {
  const search = page.getByPlaceholder('アカウントを検索');
  await search.click();
  const times = [];
  // Each key changes the list: a digit narrows all 2,000 accounts to those holding it,
  // Backspace brings them all back; then a name typed letter by letter and erased again.
  const steps = [];
  for (let round = 0; round < 3; round += 1) {
    for (const digit of '123456789') {
      steps.push([digit, digit]);
      steps.push(['Backspace', '']);
    }
  }
  let text = '';
  for (const ch of 'user1234@') {
    text += ch;
    steps.push([ch, text]);
  }
  while (text) {
    text = text.slice(0, -1);
    steps.push(['Backspace', text]);
  }
  let shown = COUNT;
  for (const [key, query] of steps) {
    const want = matches(query);
    if (want === shown) {
      // Nothing to draw differently: type it without timing it.
      await page.keyboard.press(key);
      continue;
    }
    await armKeystroke(page, want);
    await page.keyboard.press(key);
    const timing = page.evaluate(() => window.__keystroke);
    const ms = await Promise.race([timing, new Promise((resolve) => setTimeout(() => resolve(null), 10000))]);
    if (ms == null) throw new Error(`the list for "${query}" (${want} rows) was not drawn`);
    times.push(ms);
    shown = want;
  }
  return times;
}

// Main-thread tasks of the page's renderer over a few seconds, from a trace.
async function traceRefresh(page) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', ({ value }) => events.push(...value));
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', {
    traceConfig: {
      includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute'],
      recordMode: 'recordContinuously',
    },
    transferMode: 'ReportEvents',
  });
  await new Promise((resolve) => setTimeout(resolve, TRACE_SECONDS * 1000));
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();

  // The renderer's main thread: the one whose tasks send the page's requests.
  const sends = events.filter((e) => e.name === 'ResourceSendRequest' && e.args?.data?.url?.includes('/ipc/codes'));
  if (sends.length === 0) throw new Error('no codes request in the trace');
  const { pid, tid } = sends[0];
  const codesIds = new Set(sends.map((e) => e.args.data.requestId));
  // Nested task events (a RunTask inside another) count once: the union of their spans.
  const spans = events
    .filter((e) => e.pid === pid && e.tid === tid && e.ph === 'X' && (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask'))
    .map((e) => ({ start: e.ts / 1000, end: (e.ts + (e.dur ?? 0)) / 1000 }))
    .sort((a, b) => a.start - b.start);
  const tasks = [];
  for (const span of spans) {
    const last = tasks.at(-1);
    if (last && span.start <= last.end) last.end = Math.max(last.end, span.end);
    else tasks.push({ ...span });
  }
  // What the main thread spends its time on, by the trace's own names (self time is not
  // separated: nested entries overlap their parents).
  const kinds = new Map();
  for (const e of events) {
    if (e.pid !== pid || e.tid !== tid || e.ph !== 'X' || /RunTask/.test(e.name)) continue;
    kinds.set(e.name, (kinds.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
  }
  const finishes = events
    .filter((e) => (e.name === 'ResourceFinish' || e.name === 'ResourceReceiveResponse') && codesIds.has(e.args?.data?.requestId))
    .reduce((m, e) => m.set(e.args.data.requestId, Math.max(m.get(e.args.data.requestId) ?? 0, e.ts / 1000)), new Map());

  // A refresh: the tasks from the answer's arrival up to the first gap of 4 ms without work
  // (the store update, the visible rows' render and the frame that draws them).
  const refreshes = [];
  let worst = { busy: -1 };
  for (const arrived of finishes.values()) {
    let busy = 0;
    let last = arrived;
    for (const task of tasks) {
      if (task.end < arrived) continue;
      if (task.start - last > 4) break;
      busy += task.end - Math.max(task.start, arrived);
      last = task.end;
    }
    refreshes.push(busy);
    if (busy > worst.busy) worst = { busy, from: arrived, to: last };
  }
  const worstKinds = new Map();
  for (const e of events) {
    if (e.pid !== pid || e.tid !== tid || e.ph !== 'X' || /RunTask/.test(e.name)) continue;
    const at = e.ts / 1000;
    if (at < worst.from || at > worst.to) continue;
    worstKinds.set(e.name, (worstKinds.get(e.name) ?? 0) + (e.dur ?? 0) / 1000);
  }
  const first = tasks[0].start;
  const perSecond = [];
  for (const task of tasks) {
    const second = Math.floor((task.start - first) / 1000);
    if (second >= TRACE_SECONDS - 1) continue;
    perSecond[second] = (perSecond[second] ?? 0) + (task.end - task.start);
  }
  const top = [...kinds.entries()].sort((a, b) => b[1] - a[1]).slice(0, 8);
  const worstTop = [...worstKinds.entries()].sort((a, b) => b[1] - a[1]).slice(0, 8);
  return { refreshes, perSecond: perSecond.filter((v) => v != null), top, worstTop };
}

async function main() {
  const host = await startHost();
  const browser = await launchBrowser();
  try {
    await host.reset();
    await host.addAccounts(accounts);
    console.log(`Main window pages, ${COUNT} accounts, chromium (headless) against the test host\n`);
    const page = await openWindow(browser, host, 'main');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await waitFor(async () => (await page.locator('.vault-count').textContent()) === `この Mac・${COUNT} 件`, 'the vault', 30000);
      await page.locator('.rows .row-digits').first().waitFor();
      // The list follows a resize within a frame or two.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const drawn = await page.locator('.rows [role="option"]').count();
      console.log(`${width}x${height}: ${drawn} of ${COUNT} rows drawn`);
      line('  keystroke in search -> filtered list drawn', stats(await keystrokes(page)), GOAL_KEYSTROKE_MS);
      await page.getByPlaceholder('アカウントを検索').press('Escape');
      const trace = await traceRefresh(page);
      line('  per-second refresh, main-thread time', stats(trace.refreshes), GOAL_REFRESH_MS);
      // For scale only: this also holds the countdown's 100 ms ticks and the frames they draw.
      line('  main-thread busy per second, all work', stats(trace.perSecond));
      if (process.env.BENCH_DETAIL) {
        for (const [name, ms] of trace.top) console.log(`      ${name.padEnd(34)} ${fmt(ms / TRACE_SECONDS)} per second`);
        console.log('    the slowest refresh:');
        for (const [name, ms] of trace.worstTop) console.log(`      ${name.padEnd(34)} ${fmt(ms)}`);
      }
    }
  } finally {
    await browser.close();
    await host.stop();
  }
}

await main();
