// The settings, edit, delete and group sheets against the real core through the test host.
// The hot-key recorder is checked through the commands the page sends: the test host has
// no desktop hot key of its own.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  browser,
  clickCentre,
  openWindow,
  sent as pageCommands,
  settle,
  shareBrowser,
  startHost,
  waitFor,
} from '../lib/harness.js';

// RFC 6238 Appendix B's SHA-1 seed, "12345678901234567890", in base32.
const SEED = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
const OTHER = 'JBSWY3DPEHPK3PXP';

shareBrowser();

const scenario = (name, fn) => test(name, { timeout: 60000 }, fn);

// One host with the given accounts, the main page open on it, and a log of the commands
// the page sends (name and JSON arguments, in order).
async function scene(t, accounts = []) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset();
  const ids = [];
  for (const account of accounts) ids.push(await host.addAccount(account));
  const page = await openWindow(browser, host, 'main');
  t.after(() => page.close());
  const sent = [];
  page.on('request', (request) => {
    const match = /\/ipc\/([a-z_]+)$/.exec(new URL(request.url()).pathname);
    if (!match || request.method() !== 'POST') return;
    let args = null;
    try {
      args = JSON.parse(request.postData() ?? 'null');
    } catch {
      args = undefined;
    }
    sent.push({ command: match[1], args });
  });
  return { host, page, ids, sent };
}

// A command answered by the core from inside the page, as the page itself would send it.
async function call(page, command, args = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const r = await fetch(`/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
      const text = await r.text();
      if (!r.ok) throw new Error(`${c}: ${r.status} ${text}`);
      return JSON.parse(text);
    },
    [command, args],
  );
}

const of = (sent, command) => sent.filter((s) => s.command === command);
const rowTitles = (page) => page.locator('.rows .row .row-title-text').allTextContents();
const sideItem = (page, label) => page.locator('.side-item', { has: page.locator('.side-label', { hasText: label }) });

async function openSettings(page) {
  await page.getByRole('button', { name: '設定（Ctrl+,）' }).click();
  const sheet = page.getByRole('dialog', { name: '設定' });
  await sheet.waitFor();
  return sheet;
}

async function openEdit(page, title) {
  await page.locator('.rows .row', { hasText: title }).click();
  await page.locator('.detail-pane .hero-title', { hasText: title }).waitFor();
  await page.getByRole('button', { name: '編集（Ctrl+E）' }).click();
  const sheet = page.getByRole('dialog', { name: 'アカウントを編集' });
  await sheet.waitFor();
  return sheet;
}

describe('sheets', () => {
  scenario('settings: the tabs and the values the core holds', async (t) => {
    const { page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    const sheet = await openSettings(page);
    const tab = (name) => sheet.getByRole('tab', { name });
    assert.equal(await tab('一般').getAttribute('aria-selected'), 'true');

    // General: hiding codes is the core's setting, shown back by the switch.
    const hide = sheet.getByRole('switch', { name: 'コードを隠す' });
    assert.equal(await hide.getAttribute('aria-checked'), 'false');
    await hide.click();
    await waitFor(async () => (await hide.getAttribute('aria-checked')) === 'true', 'the switch to show the new value');
    assert.equal((await call(page, 'state')).hideCodes, true);
    const version = (await call(page, 'state')).version;
    await sheet.locator('.settings-value', { hasText: version }).waitFor();

    // Security: the clipboard time is chosen from the list and kept by the core.
    await tab('セキュリティ').click();
    assert.equal(await tab('セキュリティ').getAttribute('aria-selected'), 'true');
    assert.equal(await tab('一般').getAttribute('aria-selected'), 'false');
    const clipboard = sheet.getByRole('combobox', { name: 'コピーしたコードを消す' });
    await clipboard.selectOption({ label: '2 分後' });
    await waitFor(async () => (await call(page, 'state')).clipboardSeconds === 120, 'the clipboard time in the core');
    await waitFor(async () => (await clipboard.inputValue()) === '120', 'the list to show the new time');
    // With the lock off, there is no auto-lock choice.
    assert.equal(await sheet.getByRole('combobox', { name: '自動でロック' }).count(), 0);

    // Backup and data tabs show their own panels.
    await tab('バックアップ').click();
    assert.equal(await tab('バックアップ').getAttribute('aria-selected'), 'true');
    await tab('データ').click();
    await sheet.getByText('この Mac', { exact: true }).waitFor();
    await sheet.getByRole('button', { name: '削除…' }).waitFor();

    // Closed and opened again, the sheet shows the core's values, not leftovers of the page.
    await sheet.getByRole('button', { name: '閉じる' }).first().click();
    await sheet.waitFor({ state: 'detached' });
    const again = await openSettings(page);
    assert.equal(await again.getByRole('switch', { name: 'コードを隠す' }).getAttribute('aria-checked'), 'true');
    await again.getByRole('tab', { name: 'セキュリティ' }).click();
    const shown = again.getByRole('combobox', { name: 'コピーしたコードを消す' });
    await waitFor(async () => (await shown.inputValue()) === '120', 'the kept clipboard time');
  });

  scenario('the hot-key recorder pauses the hot key while recording and resumes it', async (t) => {
    const { page, sent } = await scene(t);
    const sheet = await openSettings(page);
    const field = sheet.locator('.hotkey-field');
    assert.match(await field.getAttribute('aria-label'), /^クイックアクセスのキー Shift Super Space。/);

    // Escape ends a recording without a new key, and the hot key comes back.
    await field.click();
    await waitFor(async () => of(sent, 'pause_quick_shortcut').length === 1, 'the pause');
    assert.deepEqual(of(sent, 'pause_quick_shortcut')[0].args, { paused: true });
    assert.equal(await field.getAttribute('aria-label'), '新しいキーを押してください。esc でやめます');
    await page.keyboard.press('Escape');
    await waitFor(async () => of(sent, 'pause_quick_shortcut').length === 2, 'the resume');
    assert.deepEqual(of(sent, 'pause_quick_shortcut')[1].args, { paused: false });
    assert.equal(of(sent, 'set_quick_shortcut').length, 0);
    // The recorder took the Escape: the sheet is still open.
    assert.equal(await sheet.isVisible(), true);

    // Modifiers alone record nothing; a key with them is the new hot key.
    await field.click();
    await waitFor(async () => of(sent, 'pause_quick_shortcut').length === 3, 'the second pause');
    assert.deepEqual(of(sent, 'pause_quick_shortcut')[2].args, { paused: true });
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await field.locator('.keycap, kbd, span', { hasText: 'Ctrl' }).first().waitFor();
    assert.equal(of(sent, 'set_quick_shortcut').length, 0);
    await page.keyboard.press('KeyK');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await waitFor(async () => of(sent, 'set_quick_shortcut').length === 1, 'the new hot key');
    assert.deepEqual(of(sent, 'set_quick_shortcut')[0].args, { shortcut: 'control+alt+KeyK' });
    // This host cannot take a desktop hot key, so the core refuses the new one: the page
    // shows an error and keeps the key the core holds.
    await sheet.getByRole('alert').waitFor();
    assert.notEqual((await sheet.getByRole('alert').textContent()).trim(), '');
    assert.equal((await call(page, 'state')).shortcut, 'shift+super+Space');
    assert.match(await field.getAttribute('aria-label'), /^クイックアクセスのキー Shift Super Space。/);

    // Leaving the tab in the middle of a recording resumes the hot key too.
    const pauses = of(sent, 'pause_quick_shortcut').length;
    await field.click();
    await waitFor(async () => of(sent, 'pause_quick_shortcut').length === pauses + 1, 'the third pause');
    await sheet.getByRole('tab', { name: 'データ' }).click();
    await waitFor(async () => of(sent, 'pause_quick_shortcut').length === pauses + 2, 'the resume on leaving');
    assert.deepEqual(of(sent, 'pause_quick_shortcut').at(-1).args, { paused: false });
    assert.equal(of(sent, 'set_quick_shortcut').length, 1);
  });

  scenario('edit: symbol icon, picture, back to the initial, and the saved fields', async (t) => {
    const { page, ids, sent } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    const sheet = await openEdit(page, 'GitHub');
    const account = async () => (await call(page, 'vault')).accounts.find((a) => a.id === ids[0]);
    const clearButton = sheet.getByRole('button', { name: '頭文字に戻す' });
    assert.equal(await clearButton.count(), 0);

    // The symbol list, drawn in the colour chosen in the panel.
    await sheet.getByRole('button', { name: 'アイコンの一覧から選ぶ' }).click();
    const grid = sheet.getByRole('group', { name: 'アイコン' });
    const symbols = grid.getByRole('button');
    await symbols.first().waitFor();
    assert.equal(await symbols.count(), 40);
    await sheet.locator('.symbol-panel').getByRole('radio', { name: '緑', exact: true }).click();
    await waitFor(async () => of(sent, 'symbol_icons').some((s) => s.args?.color === '#34c759'), 'the green previews');
    const symbol = await symbols.nth(3).getAttribute('aria-label');
    await symbols.nth(3).click();
    await sheet.locator('.symbol-panel').waitFor({ state: 'detached' });
    assert.deepEqual(of(sent, 'set_symbol_icon').at(-1).args, { id: ids[0], symbol, color: '#34c759' });
    // Icon changes apply at once, before any save.
    await waitFor(async () => Boolean((await account()).icon), 'the symbol icon in the vault');
    await clearButton.waitFor();

    await clearButton.click();
    await waitFor(async () => !(await account()).icon, 'the icon to be cleared');
    await clearButton.waitFor({ state: 'detached' });

    // A picture of our own: a screenshot of the page is a PNG like any other.
    const png = await page.screenshot({ clip: { x: 0, y: 0, width: 300, height: 200 } });
    await sheet.getByTestId('icon-file').setInputFiles({ name: 'me.png', mimeType: 'image/png', buffer: png });
    await waitFor(async () => Boolean((await account()).icon), 'the picture icon in the vault');
    await clearButton.waitFor();
    // Something that is not a picture is refused with a message, and the picture stays.
    await sheet
      .getByTestId('icon-file')
      .setInputFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture at all') });
    await sheet.getByRole('alert').waitFor();
    assert.ok((await account()).icon);

    // The fields are saved together.
    await sheet.getByLabel('サービス').fill('GitHub Enterprise');
    await sheet.getByLabel('ウェブサイト').fill('github.example.com');
    await sheet.getByRole('combobox', { name: 'グループ' }).selectOption({ label: '仕事' });
    await sheet.getByRole('radiogroup', { name: '色' }).getByRole('radio', { name: '紫' }).click();
    await sheet.getByLabel('メモ').fill('復旧コードは金庫');
    await sheet.getByRole('button', { name: '保存' }).click();
    await page.locator('.toast', { hasText: '変更を保存しました' }).waitFor();
    await sheet.waitFor({ state: 'detached' });
    const saved = await account();
    assert.equal(saved.issuer, 'GitHub Enterprise');
    assert.equal(saved.accountName, 'alice');
    assert.equal(saved.website, 'github.example.com');
    assert.equal(saved.note, '復旧コードは金庫');
    assert.equal(saved.color, 'purple');
    const work = (await call(page, 'vault')).groups.find((g) => g.name === '仕事');
    assert.equal(saved.groupId, work.id);
    await waitFor(async () => (await rowTitles(page)).includes('GitHub Enterprise'), 'the new title in the list');

    // A form without any name is not sent.
    const again = await openEdit(page, 'GitHub Enterprise');
    const updates = of(sent, 'update_account').length;
    await again.getByLabel('サービス').fill(' ');
    await again.getByLabel('アカウント').fill('');
    await again.getByRole('button', { name: '保存' }).click();
    await again.getByRole('alert').waitFor();
    assert.equal(of(sent, 'update_account').length, updates);
    await again.getByRole('button', { name: 'キャンセル' }).click();
    await again.waitFor({ state: 'detached' });
    assert.equal((await account()).issuer, 'GitHub Enterprise');
  });

  scenario('delete: cancel keeps the account, delete removes it', async (t) => {
    const { page, ids } = await scene(t, [
      { issuer: 'GitHub', accountName: 'alice', secret: SEED },
      { issuer: 'Slack', accountName: 'bob', secret: OTHER },
    ]);
    const askDelete = async () => {
      await page.locator('.rows .row', { hasText: 'GitHub' }).click();
      await page.locator('.detail-pane .hero-title', { hasText: 'GitHub' }).waitFor();
      // Where a user clicks: nothing is scrolled into view for them.
      await clickCentre(page, page.getByRole('button', { name: 'その他' }));
      await clickCentre(page, page.getByRole('menuitem', { name: '削除…' }));
      const sheet = page.getByRole('dialog', { name: '「GitHub」を削除しますか？' });
      await sheet.waitFor();
      return sheet;
    };
    const first = await askDelete();
    await first.getByRole('button', { name: 'キャンセル' }).click();
    await first.waitFor({ state: 'detached' });
    assert.deepEqual(await rowTitles(page), ['GitHub', 'Slack']);

    const second = await askDelete();
    await second.getByRole('button', { name: '削除', exact: true }).click();
    await page.locator('.toast', { hasText: 'アカウントを削除しました' }).waitFor();
    await second.waitFor({ state: 'detached' });
    await waitFor(async () => JSON.stringify(await rowTitles(page)) === JSON.stringify(['Slack']), 'the row to go');
    const left = (await call(page, 'vault')).accounts.map((a) => a.id);
    assert.deepEqual(left, [ids[1]]);
  });

  scenario('setup key: shown only after authentication', async (t) => {
    const { host, page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    await page.locator('.rows .row', { hasText: 'GitHub' }).click();
    await page.locator('.detail-pane .hero-title', { hasText: 'GitHub' }).waitFor();
    const reveal = page.locator('.detail-pane .field-button', { hasText: 'セットアップキー' });
    const grouped = 'GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ';

    await host.control('auth', { outcome: 'cancelled' });
    await reveal.click();
    // The refused reveal has been answered and whatever it was going to show is shown.
    await waitFor(async () => (await pageCommands(page, 'reveal_secret')).length === 1, 'the reveal');
    await settle(page);
    assert.equal(await page.getByText(grouped).count(), 0);

    await host.control('auth', { outcome: 'success' });
    await reveal.click();
    await page.getByText(grouped).waitFor();
  });

  scenario('groups: create, rename and delete', async (t) => {
    const { page, ids } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    const groups = async () => (await call(page, 'vault')).groups;

    await page.getByRole('button', { name: 'グループを追加' }).click();
    const create = page.getByRole('dialog', { name: '新しいグループ' });
    await create.waitFor();
    const createButton = create.getByRole('button', { name: '作成' });
    // A blank name cannot be created.
    assert.equal(await createButton.isDisabled(), true);
    await create.getByLabel('名前').fill('   ');
    assert.equal(await createButton.isDisabled(), true);
    await create.getByLabel('名前').fill('家族');
    await create.getByRole('radio', { name: '緑', exact: true }).click();
    await createButton.click();
    await create.waitFor({ state: 'detached' });
    // The new group is listed and chosen as the filter.
    await sideItem(page, '家族').waitFor();
    await waitFor(async () => (await page.locator('.list-title').textContent()) === '家族', 'the new group as the filter');
    const made = (await groups()).find((g) => g.name === '家族');
    assert.ok(made);
    assert.equal(made.color, 'green');

    // An account moved into it through the edit sheet.
    await sideItem(page, 'すべてのアカウント').click();
    const edit = await openEdit(page, 'GitHub');
    await edit.getByRole('combobox', { name: 'グループ' }).selectOption({ label: '家族' });
    await edit.getByRole('button', { name: '保存' }).click();
    await edit.waitFor({ state: 'detached' });

    // Rename by a double click: the sheet starts from the group's name and colour.
    await sideItem(page, '家族').dblclick();
    const rename = page.getByRole('dialog', { name: 'グループを編集' });
    await rename.waitFor();
    assert.equal(await rename.getByLabel('名前').inputValue(), '家族');
    assert.equal(await rename.getByRole('radio', { name: '緑', exact: true }).getAttribute('aria-checked'), 'true');
    await rename.getByLabel('名前').fill('親族');
    await rename.getByRole('radio', { name: 'オレンジ' }).click();
    await rename.getByRole('button', { name: '保存' }).click();
    await rename.waitFor({ state: 'detached' });
    await sideItem(page, '親族').waitFor();
    assert.equal(await sideItem(page, '家族').count(), 0);
    const renamed = (await groups()).find((g) => g.id === made.id);
    assert.equal(renamed.name, '親族');
    assert.equal(renamed.color, 'orange');

    // Delete from the context menu while it is the filter: the filter falls back to all,
    // and the account stays, without a group.
    await sideItem(page, '親族').click();
    await waitFor(async () => (await page.locator('.list-title').textContent()) === '親族', 'the group as the filter');
    await sideItem(page, '親族').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'グループを削除' }).click();
    await sideItem(page, '親族').waitFor({ state: 'detached' });
    assert.equal((await groups()).some((g) => g.id === made.id), false);
    await waitFor(async () => (await page.locator('.list-title').textContent()) === 'すべてのアカウント', 'the filter back to all');
    const account = (await call(page, 'vault')).accounts.find((a) => a.id === ids[0]);
    assert.equal(account.groupId ?? null, null);
    assert.deepEqual(await rowTitles(page), ['GitHub']);
  });
});
