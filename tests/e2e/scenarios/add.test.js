// The add sheet against the real core through the test host: links, transfer links and a
// protected export file, and what the core holds once the sheet is gone.

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { browser, openWindow, shareBrowser, startHost, waitFor } from '../lib/harness.js';

const DATA = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'data');
// tests/data/make_import_fixtures.py: AEGIS_PASSWORD.
const AEGIS_PASSWORD = 'correct horse';
// tests/data/make_import_fixtures.py: HEADER_PASSWORDS, which the page sends percent-encoded in
// a header; the last holds a literal escape that a second decoding would change.
const HEADER_PASSWORDS = [
  ['twofas_password_latin.2fas', 'pässwort'],
  ['twofas_password_cyrillic.2fas', 'пароль'],
  ['twofas_password_percent.2fas', '100%41'],
];

shareBrowser();

const scenario = (name, fn) => test(name, { timeout: 90000 }, fn);

async function scene(t, accounts = []) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset();
  for (const account of accounts) await host.addAccount(account);
  const page = await openWindow(browser, host, 'main');
  t.after(() => page.close());
  return { host, page };
}

const drafts = async (host) => (await host.control('drafts', null, 'GET')).count;
const rowTitles = (page) => page.locator('.rows .row .row-title-text').allTextContents();
const sheet = (page) => page.getByRole('dialog');

async function openAdd(page, choice) {
  await page.getByRole('button', { name: 'アカウントを追加（Ctrl+N）' }).click();
  await sheet(page).getByRole('heading', { name: 'アカウントを追加' }).waitFor();
  await sheet(page).locator('button', { hasText: choice }).first().click();
}

async function pasteLink(page, link) {
  await openAdd(page, 'otpauth:// を貼り付け');
  await page.getByRole('textbox', { name: 'otpauth:// のリンク' }).fill(link);
  await page.getByRole('button', { name: '読み取る' }).click();
}

// A Google Authenticator transfer link (otpauth-migration), encoded here by hand from its
// protobuf description so the fixture does not come from our own encoder.
function varint(n) {
  const out = [];
  let v = n;
  while (v > 0x7f) {
    out.push((v & 0x7f) | 0x80);
    v >>>= 7;
  }
  out.push(v);
  return Buffer.from(out);
}
const field = (number, bytes) => Buffer.concat([varint((number << 3) | 2), varint(bytes.length), bytes]);
const number = (n, v) => Buffer.concat([varint(n << 3), varint(v)]);
function transferLink(accounts) {
  const parameters = accounts.map(({ secret, name, issuer }) =>
    field(1, Buffer.concat([
      field(1, Buffer.from(secret)),
      field(2, Buffer.from(name)),
      field(3, Buffer.from(issuer)),
      number(4, 1), // SHA1
      number(5, 1), // six digits
      number(6, 2), // TOTP
    ])),
  );
  const payload = Buffer.concat([...parameters, number(2, 1), number(3, 1), number(4, 0), number(5, 7)]);
  return `otpauth-migration://offline?data=${encodeURIComponent(payload.toString('base64'))}`;
}

describe('add sheet', () => {
  scenario('a pasted link: review, then add', async (t) => {
    const { host, page } = await scene(t);
    await pasteLink(page, 'otpauth://totp/GitHub:alice@example.com?secret=JBSWY3DPEHPK3PXP&issuer=GitHub');
    await sheet(page).getByRole('heading', { name: '読み取った内容を確かめる' }).waitFor();
    assert.equal(await page.getByLabel('サービス').inputValue(), 'GitHub');
    assert.equal(await page.getByLabel('アカウント', { exact: true }).inputValue(), 'alice@example.com');
    assert.equal(await drafts(host), 1, 'the core holds the read link until it is added');
    await sheet(page).getByRole('button', { name: '追加', exact: true }).click();
    await sheet(page).waitFor({ state: 'detached' });
    await waitFor(async () => JSON.stringify(await rowTitles(page)) === '["GitHub"]', 'the new row');
    assert.equal(await drafts(host), 0);
  });

  scenario('a transfer link: what is already there starts unselected', async (t) => {
    const { host, page } = await scene(t, [{ issuer: 'Example', accountName: 'alice@example.com', secret: 'JBSWY3DPEHPK3PXP' }]);
    await waitFor(async () => (await rowTitles(page)).length === 1, 'the first row');
    await pasteLink(page, transferLink([
      { secret: '12345678901234567890', name: 'Alice@Example.com', issuer: 'example' },
      { secret: 'abcdefghij', name: 'bob', issuer: 'Slack' },
    ]));
    await sheet(page).getByRole('heading', { name: 'アカウントを選ぶ' }).waitFor();
    const row = (title) => page.locator('.select-row', { has: page.locator('.select-title', { hasText: title }) });
    await row('Slack').waitFor();
    assert.equal(await row('example').locator('.tag', { hasText: '登録済み' }).count(), 1);
    assert.equal(await row('example').getByRole('checkbox').isChecked(), false);
    assert.equal(await row('Slack').getByRole('checkbox').isChecked(), true);
    await sheet(page).getByRole('button', { name: '1 件を追加' }).click();
    await sheet(page).waitFor({ state: 'detached' });
    await waitFor(async () => JSON.stringify(await rowTitles(page)) === '["Example","Slack"]', 'one more row');
    assert.equal(await drafts(host), 0, 'the unselected duplicate is not left in the core');
  });

  scenario('a protected Aegis file: wrong password, then the right one; closing leaves no draft', async (t) => {
    const { host, page } = await scene(t);
    await openAdd(page, 'ほかのアプリから移行');
    await page.getByTestId('import-file').setInputFiles(join(DATA, 'aegis_encrypted.json'));
    await sheet(page).getByRole('heading', { name: 'パスワードを入力' }).waitFor();
    await sheet(page).getByText('aegis_encrypted.json').waitFor();
    const password = page.getByLabel('パスワード', { exact: true });
    await password.fill('wrong horse');
    await page.getByRole('button', { name: '開く' }).click();
    await sheet(page).getByRole('alert').waitFor();
    // Still the password step, ready for another try.
    await sheet(page).getByRole('heading', { name: 'パスワードを入力' }).waitFor();
    await password.fill(AEGIS_PASSWORD);
    await page.getByRole('button', { name: '開く' }).click();
    await sheet(page).getByRole('heading', { name: 'アカウントを選ぶ' }).waitFor();
    await page.locator('.select-row', { hasText: 'Counter Co' }).waitFor();
    assert.ok((await drafts(host)) > 0, 'the read accounts wait in the core');

    await sheet(page).getByRole('button', { name: '閉じる（esc）' }).click();
    await sheet(page).waitFor({ state: 'detached' });
    await waitFor(async () => (await drafts(host)) === 0, 'the drafts to be discarded');
    assert.deepEqual(await rowTitles(page), []);
  });

  scenario('passwords beyond ASCII and with a literal "%" open their files through the header', async (t) => {
    const { page } = await scene(t);
    for (const [file, password] of HEADER_PASSWORDS) {
      await openAdd(page, 'ほかのアプリから移行');
      await page.getByTestId('import-file').setInputFiles(join(DATA, file));
      await sheet(page).getByRole('heading', { name: 'パスワードを入力' }).waitFor();
      await page.getByLabel('パスワード', { exact: true }).fill(password);
      await page.getByRole('button', { name: '開く' }).click();
      await sheet(page).getByRole('heading', { name: 'アカウントを選ぶ' }).waitFor();
      await page.locator('.select-row', { hasText: 'Example' }).waitFor();
      await sheet(page).getByRole('button', { name: '閉じる（esc）' }).click();
      await sheet(page).waitFor({ state: 'detached' });
    }
  });
});
