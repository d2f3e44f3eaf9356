// The main and quick windows' pages against the real core through the test host.
// Every scenario starts its own host (port 0, its own data directory) and its own pages.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  animationsDone,
  browser,
  hotp,
  listed,
  openWindow,
  saveDir,
  shareBrowser,
  startHost,
  totpNow,
  waitFor,
} from '../lib/harness.js';

// RFC 6238 Appendix B's SHA-1 seed, "12345678901234567890", in base32.
const SEED = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
// A second, unrelated secret.
const OTHER = 'JBSWY3DPEHPK3PXP';

shareBrowser();

// A stuck scenario fails on its own instead of holding up the others.
const scenario = (name, fn) => test(name, { timeout: 60000 }, fn);

// One host with the given accounts and the main page open on it.
async function scene(t, accounts = []) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset();
  const ids = [];
  for (const account of accounts) ids.push(await host.addAccount(account));
  const page = await openWindow(browser, host, 'main');
  t.after(() => page.close());
  return { host, page, ids };
}

const rowTitles = (page) => page.locator('.rows .row .row-title-text').allTextContents();

async function titlesAre(page, expected) {
  await waitFor(async () => JSON.stringify(await rowTitles(page)) === JSON.stringify(expected), `rows ${expected}`);
}

async function chooseOrder(page, label) {
  await page.locator('.order-button').click();
  await page.getByRole('menuitem', { name: label }).click();
}

describe('main window', () => {
  scenario('an account added through the host shows with its live code and ring', async (t) => {
    const { page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice@example.com', secret: SEED }]);
    const row = page.locator('.rows .row');
    await row.first().waitFor();
    assert.equal(await row.count(), 1);
    assert.equal(await row.locator('.row-title-text').textContent(), 'GitHub');
    assert.equal(await row.locator('.row-subtitle').textContent(), 'alice@example.com');
    const digits = row.locator('.row-digits');
    await digits.waitFor();
    assert.ok(totpNow(SEED).map(listed).includes(await digits.textContent()), 'the code is the RFC 6238 code');
    // The ring runs down: the fraction it draws moves from one second to the next.
    const ring = row.locator('.ring');
    const first = Number(await ring.getAttribute('data-fraction'));
    assert.ok(first > 0 && first <= 1, `a fraction of the period: ${first}`);
    await waitFor(async () => Number(await ring.getAttribute('data-fraction')) !== first, 'the ring to move', 5000);
  });

  scenario("the host's clock moves the codes and the vault's times together", async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset();
    // Second 59 of RFC 6238's first vector: step 1, whose code RFC 4226 lists as 287082.
    assert.equal((await host.control('clock', { wallMs: 59000 })).wallMs, 59000);
    const id = await host.addAccount({ issuer: 'GitHub', accountName: 'alice@example.com', secret: SEED });
    const page = await openWindow(browser, host, 'main');
    t.after(() => page.close());
    const ipc = (command, args = {}) =>
      page.evaluate(
        async ([c, a]) => {
          const r = await fetch(`/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
          if (!r.ok) throw new Error(`${c}: ${r.status} ${await r.text()}`);
          return r.json();
        },
        [command, args],
      );
    const account = async () => (await ipc('vault')).accounts.find((a) => a.id === id);
    const digits = page.locator('.rows .row .row-digits');
    await waitFor(async () => (await digits.textContent()) === listed('287082'), 'the code of second 59');
    const [before] = await ipc('codes');
    assert.deepEqual([before.code, before.next, before.remainingMs], ['287082', '359152', 1000]);
    assert.deepEqual([(await account()).createdAt, (await account()).updatedAt], [59, 59]);

    // Thirty seconds on: the page shows the next step's code, and an edit and a copy made now
    // record second 89.
    assert.equal((await host.control('clock', { advanceMs: 30000 })).wallMs, 89000);
    await waitFor(async () => (await digits.textContent()) === listed('359152'), 'the code of second 89');
    const [after] = await ipc('codes');
    assert.deepEqual([after.code, after.remainingMs], ['359152', 1000]);
    await ipc('update_account', { id, patch: { note: 'later' } });
    await ipc('copy_code', { id });
    const edited = await account();
    assert.deepEqual([edited.createdAt, edited.updatedAt, edited.lastUsedAt], [59, 89, 89]);
  });

  scenario('filters and the three orders', async (t) => {
    const now = Math.floor(Date.now() / 1000);
    const { page } = await scene(t, [
      { issuer: 'Bravo', accountName: 'b', secret: OTHER, favorite: true, groupName: '仕事', lastUsedAt: now - 100 },
      { issuer: 'Alpha', accountName: 'a', secret: OTHER, lastUsedAt: now - 10 },
      { issuer: 'Charlie', accountName: 'c', secret: OTHER },
    ]);
    await titlesAre(page, ['Bravo', 'Alpha', 'Charlie']);
    await chooseOrder(page, '名前順');
    await titlesAre(page, ['Alpha', 'Bravo', 'Charlie']);
    await chooseOrder(page, '最近使った順');
    await titlesAre(page, ['Alpha', 'Bravo', 'Charlie']);
    await chooseOrder(page, '追加した順');
    await titlesAre(page, ['Bravo', 'Alpha', 'Charlie']);

    const side = (label) => page.locator('.side-item', { has: page.locator('.side-label', { hasText: label }) });
    await side('お気に入り').click();
    await titlesAre(page, ['Bravo']);
    assert.equal(await page.locator('.list-title').textContent(), 'お気に入り');
    // The recent filter lists by last use and leaves out what was never used.
    await side('最近使った').click();
    await titlesAre(page, ['Alpha', 'Bravo']);
    await side('仕事').click();
    await titlesAre(page, ['Bravo']);
    await side('個人').click();
    await page.getByText('ここにはまだありません').waitFor();
    await side('すべてのアカウント').click();
    await titlesAre(page, ['Bravo', 'Alpha', 'Charlie']);
  });

  scenario('search', async (t) => {
    const { page } = await scene(t, [
      { issuer: 'GitHub', accountName: 'alice@example.com', secret: OTHER },
      { issuer: 'Slack', accountName: 'bob', secret: OTHER, note: 'チーム用' },
      { issuer: 'AWS', accountName: 'root', secret: OTHER, website: 'aws.amazon.com' },
    ]);
    await titlesAre(page, ['GitHub', 'Slack', 'AWS']);
    const search = page.getByRole('textbox', { name: 'アカウントを検索' });
    await search.fill('ALICE');
    await titlesAre(page, ['GitHub']);
    await search.fill('チーム');
    await titlesAre(page, ['Slack']);
    await search.fill('amazon');
    await titlesAre(page, ['AWS']);
    await search.fill('zzz');
    await page.getByText('「zzz」は見つかりません').waitFor();
    await search.press('Escape');
    await titlesAre(page, ['GitHub', 'Slack', 'AWS']);
  });

  scenario('selection and the detail pane', async (t) => {
    const { page } = await scene(t, [
      { issuer: 'GitHub', accountName: 'alice@example.com', secret: SEED },
      { issuer: 'Slack', accountName: 'bob', secret: OTHER },
    ]);
    await page.getByText('アカウントを選んでください').waitFor();
    const row = page.locator('.rows .row', { hasText: 'GitHub' });
    await row.click();
    assert.equal(await row.getAttribute('aria-selected'), 'true');
    const detail = page.locator('.detail-pane');
    await detail.locator('.hero-title', { hasText: 'GitHub' }).waitFor();
    const code = detail.locator('.code-button');
    await waitFor(async () => {
      const shown = (await code.textContent()).replace(/\s/g, '');
      return totpNow(SEED).some((c) => shown.includes(c));
    }, 'the detail code');
    await detail.getByText(/あと \d+ 秒/).waitFor();
    // The keys move the selection.
    await page.keyboard.press('ArrowDown');
    await detail.locator('.hero-title', { hasText: 'Slack' }).waitFor();
    assert.equal(await page.locator('.rows .row', { hasText: 'Slack' }).getAttribute('aria-selected'), 'true');
  });

  scenario('copying shows the toast', async (t) => {
    const { host, page, ids } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    const probe = await page.evaluate(async (id) => {
      const r = await fetch('/ipc/copy_code', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id }) });
      return r.ok ? '' : r.text();
    }, ids[0]);
    if (probe === 'notImplemented') {
      t.skip('copy_code is not in this core yet');
      return;
    }
    await page.locator('.rows .row', { hasText: 'GitHub' }).dblclick();
    await page.locator('.toast', { hasText: 'GitHub のコードをコピーしました' }).waitFor();
    // The code went to the pasteboard, marked for password managers.
    const board = await host.control('pasteboard', null, 'GET');
    assert.ok(totpNow(SEED).includes(board.text), 'the pasteboard holds the code');
    assert.equal(board.concealed, true);
  });

  scenario('a vault-changed from the other window refreshes', async (t) => {
    const { host, page, ids } = await scene(t, [{ issuer: 'Bank', accountName: 'me', secret: SEED, kind: 'hotp', counter: 0 }]);
    const digits = page.locator('.rows .row .row-digits');
    await waitFor(async () => (await digits.textContent()) === listed(hotp(SEED, 0)), 'the first counter code');
    const quick = await openWindow(browser, host, 'quick');
    t.after(() => quick.close());
    // The quick window advances the counter; the main window hears of it and reloads.
    const answer = await quick.evaluate(async (id) => {
      const r = await fetch('/ipc/next_hotp', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ id }) });
      return `${r.status} ${await r.text()}`;
    }, ids[0]);
    assert.equal(answer, '200 null');
    await waitFor(async () => (await digits.textContent()) === listed(hotp(SEED, 1)), 'the next counter code');
  });

  scenario('an error code maps to its Japanese message', async (t) => {
    const { page, ids } = await scene(t, [{ issuer: 'Bank', accountName: 'me', secret: SEED, kind: 'hotp' }]);
    await page.locator('.rows .row', { hasText: 'Bank' }).click();
    await page.locator('.detail-pane .hero-title', { hasText: 'Bank' }).waitFor();
    // The page asks for an account the vault does not hold, and the core answers "notFound".
    // (Removed from the vault instead, the account could leave the page before the click.)
    await page.route('**/ipc/next_hotp', (route) =>
      route.continue({ postData: JSON.stringify({ id: `${ids[0]}-gone` }) }));
    await page.getByRole('button', { name: '次のコードを作る' }).click();
    await page.locator('.toast.error', { hasText: 'アカウントが見つかりません。' }).waitFor();
  });

  scenario('the pages report no policy violation, in light and dark', async (t) => {
    const { host, page } = await scene(t, [
      { issuer: 'GitHub', accountName: 'alice@example.com', secret: SEED, favorite: true, groupName: '仕事' },
      { issuer: 'Slack', accountName: 'bob', secret: OTHER },
      { issuer: '楽天', accountName: 'hanako', secret: OTHER, groupName: '個人' },
    ]);
    const quick = await openWindow(browser, host, 'quick');
    t.after(() => quick.close());
    // The panel shows itself when the core says it was opened (the hot-key does that).
    await host.control('emit', { event: 'quick-opened', window: 'quick' });
    await quick.locator('.quick-row', { hasText: 'GitHub' }).waitFor();
    const response = await page.request.get(`${host.url}/index.html`);
    const policy = response.headers()['content-security-policy'] ?? '';
    assert.match(policy, /script-src 'self'/);
    assert.match(policy, /connect-src 'self'/);

    await page.locator('.rows .row', { hasText: 'GitHub' }).click();
    await page.locator('.detail-pane .code-button').waitFor();
    const dir = saveDir();
    for (const scheme of ['light', 'dark']) {
      for (const [name, p] of [['main', page], ['quick', quick]]) {
        await p.emulateMedia({ colorScheme: scheme });
        // The look's transitions have ended before the picture.
        await animationsDone(p);
        await p.screenshot({ path: join(dir, `${name}-${scheme}.png`) });
      }
    }
    for (const p of [page, quick]) {
      assert.deepEqual(await p.evaluate(() => window.__cspViolations), []);
    }
  });
});
