// Onboarding and the lock screen against the real core through the test host.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, openWindow, settle, shareBrowser, startHost, waitFor } from '../lib/harness.js';

shareBrowser();

const scenario = (name, fn) => test(name, { timeout: 60000 }, fn);

async function scene(t, settings) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset(settings);
  const page = await openWindow(browser, host, 'main');
  t.after(() => page.close());
  return { host, page };
}

const calls = async (host, name) => (await host.commands())[name] ?? 0;
const prompts = async (host) => (await host.control('auth', {})).prompts;
const mainView = (page) => page.getByRole('textbox', { name: 'アカウントを検索' });

describe('onboarding', () => {
  scenario('the new route: intro, backup later, lock on, then the main view', async (t) => {
    const { host, page } = await scene(t, { onboarded: false, lockEnabled: false });
    await page.getByRole('heading', { name: 'Zentoka へようこそ' }).waitFor();
    await page.locator('.route-choice', { hasText: 'はじめての方' }).click();
    await page.getByRole('heading', { name: 'はじめまして' }).waitFor();
    await page.getByRole('button', { name: '次へ' }).click();
    await page.getByRole('heading', { name: '次の Mac・iPhone に備えておく' }).waitFor();
    await page.getByRole('button', { name: 'あとで' }).click();
    await page.getByRole('heading', { name: 'Zentoka を守る' }).waitFor();
    await page.getByRole('button', { name: 'はじめる' }).click();
    await mainView(page).waitFor();
    assert.equal(await calls(host, 'finish_onboarding'), 1);
    // Turning the lock on asks the owner once, so the lock cannot be set by someone else.
    assert.equal(await prompts(host), 1);
    const state = await page.evaluate(async () => {
      const r = await fetch('/ipc/state', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' });
      return r.json();
    });
    assert.equal(state.onboarded, true);
    assert.equal(state.locked, false);
  });

  scenario('the returning route: restore skipped, back, lock off, then the main view', async (t) => {
    const { host, page } = await scene(t, { onboarded: false, lockEnabled: false });
    await page.locator('.route-choice', { hasText: 'おかえりなさい' }).click();
    await page.getByRole('button', { name: 'スキップ' }).waitFor();
    // Back from the first step returns to the route choice.
    await page.getByRole('button', { name: '戻る' }).click();
    await page.getByRole('heading', { name: 'Zentoka へようこそ' }).waitFor();
    await page.locator('.route-choice', { hasText: 'おかえりなさい' }).click();
    await page.getByRole('button', { name: 'スキップ' }).click();
    await page.getByRole('heading', { name: 'Zentoka を守る' }).waitFor();
    await page.getByRole('switch').click();
    await page.getByRole('button', { name: 'はじめる' }).click();
    await mainView(page).waitFor();
    assert.equal(await calls(host, 'finish_onboarding'), 1);
    assert.equal(await prompts(host), 0, 'no prompt when the lock stays off');
  });
});

describe('lock screen', () => {
  scenario('one automatic prompt; a cancelled prompt stays silent', async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset({ onboarded: true, lockEnabled: true });
    await host.control('auth', { outcome: 'cancelled' });
    const page = await openWindow(browser, host, 'main');
    t.after(() => page.close());
    await page.getByRole('heading', { name: 'Zentoka はロックされています' }).waitFor();
    await waitFor(async () => (await calls(host, 'unlock')) >= 1, 'the automatic prompt');
    // Its answer is in and the window comes to the front again: a second prompt would have
    // been sent by now.
    await settle(page);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await settle(page);
    assert.equal(await calls(host, 'unlock'), 1);
    assert.equal(await prompts(host), 1);
    // Cancelling is the user's own choice: no message, no shake.
    assert.equal(await page.getByRole('alert').count(), 0);
    await page.getByText('Return キーでも解除できます').waitFor();
    assert.equal(await page.locator('.lock-card[class*="shake-"]').count(), 0);
  });

  scenario('Return and the button each send one unlock', async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset({ onboarded: true, lockEnabled: true });
    await host.control('auth', { outcome: 'cancelled' });
    const page = await openWindow(browser, host, 'main');
    t.after(() => page.close());
    const button = page.locator('.unlock-button');
    await waitFor(async () => (await calls(host, 'unlock')) === 1, 'the automatic prompt');
    await waitFor(async () => !(await button.isDisabled()), 'the button to be ready');

    await page.keyboard.press('Enter');
    await waitFor(async () => (await calls(host, 'unlock')) === 2, 'the unlock of Return');
    await waitFor(async () => !(await button.isDisabled()), 'the button to be ready');
    // Two Returns within one task: still one request.
    await page.evaluate(() => {
      for (let i = 0; i < 2; i += 1) window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', cancelable: true }));
    });
    await waitFor(async () => (await calls(host, 'unlock')) >= 3, 'the unlock of the double Return');
    await waitFor(async () => !(await button.isDisabled()), 'the button to be ready');
    await settle(page);
    assert.equal(await calls(host, 'unlock'), 3);

    // A failed check says so.
    await host.control('auth', { outcome: 'failed' });
    await button.click();
    await page.getByRole('alert').waitFor();
    assert.equal(await calls(host, 'unlock'), 4);

    await host.control('auth', { outcome: 'success' });
    await button.click();
    await mainView(page).waitFor();
    assert.equal(await calls(host, 'unlock'), 5);
    assert.equal(await prompts(host), 5);
  });
});
