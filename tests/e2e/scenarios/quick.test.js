// The quick panel's keys against the real core through the test host.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, openWindow, sent, shareBrowser, startHost, totpNow, waitFor } from '../lib/harness.js';

// RFC 6238 Appendix B's SHA-1 seed, "12345678901234567890", in base32.
const SEED = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
const OTHER = 'JBSWY3DPEHPK3PXP';
// rules/quick.js: how long the copied mark shows before the panel closes.
const COPY_CLOSE_MS = 760;

shareBrowser();

const scenario = (name, fn) => test(name, { timeout: 60000 }, fn);

// A host with two accounts and the quick panel shown, its search field focused.
async function scene(t) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset();
  await host.addAccount({ issuer: 'GitHub', accountName: 'alice', secret: SEED });
  await host.addAccount({ issuer: 'Slack', accountName: 'bob', secret: OTHER });
  const quick = await openWindow(browser, host, 'quick');
  t.after(() => quick.close());
  await host.control('emit', { event: 'quick-opened', window: 'quick' });
  await quick.locator('.quick-row', { hasText: 'GitHub' }).waitFor();
  const search = quick.getByRole('textbox', { name: 'コードを探す' });
  await waitFor(() => search.evaluate((el) => el === document.activeElement), 'the search field to have focus');
  // Fully open: the content shows at full strength.
  await waitFor(async () => (await quick.locator('.quick-content').evaluate((el) => el.style.opacity)) === '1', 'the panel to open');
  return { host, quick, search };
}

const calls = async (host, name) => (await host.commands())[name] ?? 0;

// The panel's outline once its springs have stopped: the same over a few frames in a row.
async function restingShape(quick) {
  const shape = () =>
    quick.evaluate(async () => {
      const read = () => document.querySelector('.quick-shape path').getAttribute('d');
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const first = read();
      for (let i = 0; i < 3; i += 1) {
        await frame();
        if (read() !== first) return null;
      }
      return first;
    });
  let rest = null;
  await waitFor(async () => (rest = await shape()) !== null, 'the panel to come to rest');
  return rest;
}

describe('quick panel', () => {
  scenario('Escape clears the search first, then closes', async (t) => {
    const { host, quick, search } = await scene(t);
    const opened = await restingShape(quick);
    await search.fill('sla');
    await waitFor(async () => (await quick.locator('.quick-row').count()) === 1, 'the search to narrow the list');
    await quick.keyboard.press('Escape');
    await waitFor(async () => (await search.inputValue()) === '', 'the search to clear');
    await waitFor(async () => (await quick.locator('.quick-row').count()) === 2, 'the full list');
    // The panel comes to rest at its full size again; a close would have come to rest hidden.
    assert.equal(await restingShape(quick), opened, 'the first Escape only clears');
    assert.equal(await calls(host, 'hide_quick'), 0, 'the first Escape only clears');
    await quick.keyboard.press('Escape');
    await waitFor(async () => (await calls(host, 'hide_quick')) === 1, 'the panel to hide');
  });

  scenario('Return copies, and the panel closes 760 ms later', async (t) => {
    const { host, quick } = await scene(t);
    await quick.keyboard.press('Enter');
    await waitFor(async () => (await calls(host, 'copy_code')) === 1, 'the copy');
    await quick.locator('.quick-row.copied', { hasText: 'GitHub' }).waitFor();
    const board = await host.control('pasteboard', null, 'GET');
    assert.ok(totpNow(SEED).includes(board.text), 'the first row\'s code was copied');
    await waitFor(async () => (await calls(host, 'hide_quick')) === 1, 'the panel to hide');
    // By the page's own clock: the copy's answer, then the delay, then the closing, then the hide.
    const [copy] = await sent(quick, 'copy_code');
    const [hide] = await sent(quick, 'hide_quick');
    assert.ok(hide.sentAt - copy.answeredAt >= COPY_CLOSE_MS, `hidden ${hide.sentAt - copy.answeredAt} ms after the copy`);
    // Keys during the closing do nothing more.
    assert.equal(await calls(host, 'copy_code'), 1);
  });

  scenario('Ctrl+Enter opens the main window on the active row', async (t) => {
    const { host, quick } = await scene(t);
    const main = await openWindow(browser, host, 'main');
    t.after(() => main.close());
    await quick.keyboard.press('ArrowDown');
    await quick.locator('.quick-row.active', { hasText: 'Slack' }).waitFor();
    await quick.keyboard.press('Control+Enter');
    await waitFor(async () => (await calls(host, 'open_main')) === 1, 'open_main');
    assert.equal(await calls(host, 'copy_code'), 0, 'Ctrl+Enter does not copy');
    assert.equal((await host.control('pasteboard', null, 'GET')).text, '');
  });
});
