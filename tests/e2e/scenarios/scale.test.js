// A vault of thousands of accounts and an import of thousands of links, through the real core:
// the pages draw only the rows on screen and stay usable; a long run of adds shows its
// progress, reads the vault once at its end, and says how far it got when it is stopped.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, openWindow, shareBrowser, startHost, waitFor } from '../lib/harness.js';

const SECRET = 'JBSWY3DPEHPK3PXP';
const COUNT = 2000;
const pad = (n) => String(n).padStart(4, '0');

shareBrowser();

const scenario = (name, fn) => test(name, { timeout: 480000 }, fn);

async function scene(t) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset();
  return host;
}

async function open(t, host) {
  const page = await openWindow(browser, host, 'main');
  t.after(() => page.close());
  return page;
}

const rowTitles = (page) => page.locator('.rows .row .row-title-text').allTextContents();
const sheet = (page) => page.getByRole('dialog');
const drafts = async (host) => (await host.control('drafts', null, 'GET')).count;
const vaultCount = (page) => page.locator('.vault-count').textContent();

// Whether the element lies wholly inside the list's visible part.
const inView = (page, selector) =>
  page.locator(selector).evaluate((row) => {
    const list = row.closest('.rows').getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return box.top >= list.top - 0.5 && box.bottom <= list.bottom + 0.5;
  });

function linksFile() {
  const lines = [];
  for (let i = 1; i <= COUNT; i += 1) {
    const name = `Bulk ${pad(i)}`;
    lines.push(`otpauth://totp/${encodeURIComponent(name)}:bulk${i}%40example.com?secret=${SECRET}&issuer=${encodeURIComponent(name)}`);
  }
  return { name: 'links.txt', mimeType: 'text/plain', buffer: Buffer.from(lines.join('\n')) };
}

// The add sheet on its select step with the 2,000 links of the file above.
async function selectLinks(page) {
  await page.getByRole('button', { name: 'アカウントを追加（Ctrl+N）' }).click();
  await sheet(page).locator('button', { hasText: 'ほかのアプリから移行' }).first().click();
  await page.getByTestId('import-file').setInputFiles(linksFile());
  await sheet(page).getByRole('heading', { name: 'アカウントを選ぶ' }).waitFor({ timeout: 60000 });
  await sheet(page).getByText(`${COUNT} 件のアカウントが見つかりました`, { exact: false }).waitFor();
  const drawn = await sheet(page).getByRole('checkbox').count();
  assert.ok(drawn > 0 && drawn < 100, `only the entries on screen are drawn (${drawn})`);
}

describe('at scale', () => {
  scenario('2,000 accounts: search narrows, the list scrolls to its last row, a row shows its detail', async (t) => {
    const host = await scene(t);
    await host.addAccounts(
      Array.from({ length: COUNT }, (_, i) => ({
        issuer: `Service ${pad(i + 1)}`,
        accountName: `user${i + 1}@example.com`,
        secret: SECRET,
      })),
    );
    const page = await open(t, host);
    await waitFor(async () => (await vaultCount(page)) === `この Mac・${COUNT} 件`, 'the whole vault');
    await page.locator('.rows .row .row-digits').first().waitFor();
    const drawn = (await rowTitles(page)).length;
    assert.ok(drawn > 0 && drawn < 60, `only the rows on screen are drawn (${drawn})`);

    // Scrolling to the end draws the last rows.
    await page.locator('.rows').evaluate((list) => {
      list.scrollTop = list.scrollHeight;
    });
    await waitFor(async () => (await rowTitles(page)).at(-1) === `Service ${pad(COUNT)}`, 'the last row');
    assert.ok(await inView(page, '.rows .row:last-child'), 'the last row is on screen');

    // Typing narrows the list.
    const search = page.getByPlaceholder('アカウントを検索');
    await search.click();
    await search.pressSequentially('user1234@');
    await waitFor(async () => JSON.stringify(await rowTitles(page)) === '["Service 1234"]', 'the one match');

    // Choosing the row shows its detail; clearing the search keeps it, and the arrows move on
    // from it, bringing the next row into view.
    await page.locator('.rows .row').first().click();
    await page.locator('.detail-pane').getByRole('heading', { name: 'Service 1234' }).waitFor();
    await page.locator('.detail-pane').getByText('user1234@example.com').first().waitFor();
    await search.press('Escape');
    await waitFor(async () => (await rowTitles(page)).length > 1, 'the whole list again');
    await page.locator('.detail-pane').click({ position: { x: 5, y: 200 } });
    await page.keyboard.press('ArrowDown');
    await page.locator('.detail-pane').getByRole('heading', { name: 'Service 1235' }).waitFor();
    await page.locator('.rows .row[aria-selected="true"]', { hasText: 'Service 1235' }).waitFor();
    assert.ok(await inView(page, '.rows .row[aria-selected="true"]'), 'the chosen row is scrolled into view');
  });

  scenario('adding 2,000 drafts shows progress and reads the vault once at the end', async (t) => {
    const host = await scene(t);
    const page = await open(t, host);
    await selectLinks(page);
    assert.equal(await drafts(host), COUNT);
    await host.control('commands', {});
    await sheet(page).getByRole('button', { name: `${COUNT} 件を追加` }).click();
    const progress = sheet(page).getByRole('progressbar');
    await waitFor(
      async () => /^\d+ \/ 2000 件を追加中…$/.test((await progress.getAttribute('aria-valuetext').catch(() => '')) ?? ''),
      'the progress',
    );
    await sheet(page).waitFor({ state: 'detached', timeout: 400000 });
    await page.locator('.toast', { hasText: `${COUNT} 件のアカウントを追加しました` }).waitFor();
    await waitFor(async () => (await vaultCount(page)) === `この Mac・${COUNT} 件`, 'the added accounts');
    assert.equal(await drafts(host), 0);
    const counts = await host.commands();
    assert.equal(counts.add_from_draft, COUNT);
    // Once when the run ended; a change announced late may add one more, never one per add.
    assert.ok((counts.vault ?? 0) <= 3, `vault reads during and after the run: ${counts.vault}`);
  });

  scenario('closing the sheet midway stops the adds and says how many were added', async (t) => {
    const host = await scene(t);
    const page = await open(t, host);
    await selectLinks(page);
    await sheet(page).getByRole('button', { name: `${COUNT} 件を追加` }).click();
    const progress = sheet(page).getByRole('progressbar');
    // Closed as soon as the first add is through, so a fast core still has adds left to stop.
    await waitFor(async () => Number((await progress.getAttribute('aria-valuenow').catch(() => '0')) ?? 0) >= 1, 'an add');
    await page.keyboard.press('Escape');
    await sheet(page).waitFor({ state: 'detached' });
    const toast = page.locator('.toast', { hasText: '件を追加して止めました' });
    await toast.waitFor();
    const match = /^2000 件のうち (\d+) 件を追加して止めました$/.exec((await toast.textContent()).trim());
    assert.ok(match, await toast.textContent());
    const added = Number(match[1]);
    assert.ok(added >= 1 && added < COUNT, `stopped at ${added}`);
    // Some 2,000 discards, a few at a time.
    await waitFor(async () => (await drafts(host)) === 0, 'the drafts not added to be let go', 120000);
    await waitFor(async () => (await vaultCount(page)) === `この Mac・${added} 件`, 'the vault to hold what was added', 30000);
  });
});
