// The pages as a user meets them at the window sizes the app allows: menus that can be seen and
// clicked, a code card that holds at every width, focus in the quick panel whatever comes first,
// the unlock reveal, long names, tooltips. Items are clicked where a user clicks them (the centre
// of their box, nothing scrolled into view first).

import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  animationsDone,
  browser,
  clickCentre,
  flushFrames,
  openWindow,
  sent,
  settle,
  shareBrowser,
  startHost,
  waitFor,
} from '../lib/harness.js';

// RFC 6238 Appendix B's SHA-1 seed, "12345678901234567890", in base32.
const SEED = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
const OTHER = 'JBSWY3DPEHPK3PXP';
const LONG_NAME = `שלום עולם 😀 ${'Example Corporation '.repeat(250)}`;

shareBrowser();

const scenario = (name, fn) => test(name, { timeout: 120000 }, fn);

// `auth`: what the device-owner prompts answer, set before the page can raise its automatic one.
// `available`: false for a machine that can make no device-owner check at all.
async function scene(t, accounts = [], reset = undefined, { auth, available } = {}) {
  const host = await startHost();
  t.after(() => host.stop());
  await host.reset(reset);
  if (auth) await host.control('auth', { outcome: auth });
  if (available !== undefined) await host.control('auth', { available });
  const ids = [];
  for (const account of accounts) ids.push(await host.addAccount(account));
  const page = await openWindow(browser, host, 'main');
  t.after(() => page.close());
  // The window's keys work once the shell is there (after the first `state` answer).
  if (!reset?.lockEnabled) {
    await page.locator('.shell').waitFor();
    await flushFrames(page);
  }
  return { host, page, ids };
}

async function selectAccount(page, name) {
  await page.locator('.rows .row', { hasText: name }).first().click();
  await page.locator('.detail-pane .hero-title', { hasText: name }).waitFor();
}

// Boxes of the elements a check needs, read in one go.
const boxes = (page, selectors) =>
  page.evaluate(
    (list) =>
      Object.fromEntries(
        list.map((s) => {
          const el = document.querySelector(s);
          if (!el) return [s, null];
          const r = el.getBoundingClientRect();
          return [s, { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height }];
        }),
      ),
    selectors,
  );

const inside = (inner, outer, slack = 0.5) =>
  inner.left >= outer.left - slack &&
  inner.right <= outer.right + slack &&
  inner.top >= outer.top - slack &&
  inner.bottom <= outer.bottom + slack;

describe('detail menu', () => {
  for (const [width, height] of [
    [1120, 720],
    [860, 520],
  ]) {
    scenario(`"その他" opens over the pane and its items are clicked where they are (${width}×${height})`, async (t) => {
      const { page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
      await page.setViewportSize({ width, height });
      await selectAccount(page, 'GitHub');
      await page.locator('.detail-pane .code-button').waitFor();
      const card = async () => (await boxes(page, ['.detail-pane .code-card']))['.detail-pane .code-card'];
      const before = await card();
      const place = (box) => ({ left: Math.round(box.left), top: Math.round(box.top) });

      await clickCentre(page, page.getByRole('button', { name: 'その他' }));
      const menu = page.getByRole('menu');
      await menu.waitFor();
      assert.deepEqual(place(await card()), place(before), 'opening the menu moves nothing in the pane');
      for (const name of ['編集…', 'セットアップキーを表示…', '削除…']) {
        const item = menu.getByRole('menuitem', { name });
        const box = await item.boundingBox();
        assert.ok(box && inside({ ...box, right: box.x + box.width, bottom: box.y + box.height, left: box.x, top: box.y }, { left: 0, top: 0, right: width, bottom: height }), `${name} lies inside the window`);
      }
      // The menu's left edge is 220 left of the button's right edge, 6 below it.
      const more = await page.getByRole('button', { name: 'その他' }).boundingBox();
      const placed = await menu.boundingBox();
      assert.ok(Math.abs(placed.y - (more.y + more.height + 6)) < 1, 'the menu sits 6 below the button');

      await clickCentre(page, menu.getByRole('menuitem', { name: '削除…' }));
      await page.getByRole('dialog').waitFor();
      await menu.waitFor({ state: 'detached' });
    });
  }
});

describe('code card', () => {
  const accounts = [
    ['6-digit', { issuer: 'Six', accountName: 'a', secret: SEED }],
    ['8-digit', { issuer: 'Eight', accountName: 'b', secret: SEED, digits: 8 }],
    ['counter-based', { issuer: 'Counter', accountName: 'c', secret: OTHER, kind: 'hotp', counter: 3 }],
  ];
  scenario('the code is one line and nothing leaves the card, from 860 px up', async (t) => {
    const { page } = await scene(t, accounts.map(([, a]) => a));
    const failures = [];
    for (const [kind, account] of accounts) {
      await selectAccount(page, account.issuer);
      await page.locator('.detail-pane .code-card .digit').first().waitFor();
      for (const width of [860, 960, 1040, 1120, 1600]) {
        await page.setViewportSize({ width, height: 720 });
        // The card fits its type to the room after a resize: wait for the layout it settles in.
        const check = () =>
          page.evaluate(() => {
            const card = document.querySelector('.detail-pane .code-card');
            const c = card.getBoundingClientRect();
            const within = (el) => {
              const r = el.getBoundingClientRect();
              return r.left >= c.left - 0.5 && r.right <= c.right + 0.5 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5;
            };
            const problems = [];
            const tops = [...card.querySelectorAll('.digit')].map((d) => Math.round(d.getBoundingClientRect().top));
            if (new Set(tops).size !== 1) problems.push(`the code is on ${new Set(tops).size} lines`);
            for (const el of card.querySelectorAll('.code-button, .copy-button, .code-foot > *, .ruler')) {
              if (!within(el)) problems.push(`${el.className || el.tagName} leaves the card`);
            }
            // Every button's label on one line: a wrapped text has a box per line.
            for (const el of card.querySelectorAll('.copy-button, .text-button')) {
              const texts = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
              for (const node of texts) {
                const range = document.createRange();
                range.selectNodeContents(node);
                const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
                if (lines.size > 1) problems.push(`"${node.textContent}" wraps onto ${lines.size} lines`);
              }
            }
            return problems;
          });
        try {
          await waitFor(async () => (await check()).length === 0, 'the card to fit', 5000);
        } catch {
          failures.push(`${kind} at ${width} px: ${(await check()).join('; ')}`);
        }
      }
    }
    assert.deepEqual(failures, []);
  });

  scenario('a code with five seconds or fewer left turns the card to the warning colour', async (t) => {
    // A 5-second period: every second of it is a warning second.
    const { page } = await scene(t, [
      { issuer: 'Short', accountName: 'a', secret: SEED, period: 5 },
      { issuer: 'Calm', accountName: 'b', secret: OTHER, period: 86400 },
    ]);
    const look = () =>
      page.evaluate(() => {
        const card = document.querySelector('.detail-pane .code-card');
        const digits = card.querySelector('.digits');
        const warn = getComputedStyle(document.documentElement).getPropertyValue('--warn').trim();
        const probe = document.createElement('span');
        probe.style.color = warn;
        document.body.append(probe);
        const warnColour = getComputedStyle(probe).color;
        probe.remove();
        return { background: getComputedStyle(card).backgroundColor, digits: getComputedStyle(digits).color, warnColour };
      });
    await selectAccount(page, 'Calm');
    await page.locator('.detail-pane .code-card .digit').first().waitFor();
    const calm = await look();
    await selectAccount(page, 'Short');
    await page.locator('.detail-pane .code-card.warn').waitFor();
    await waitFor(async () => (await look()).digits === calm.warnColour, 'the digits in the warning colour');
    assert.notEqual((await look()).background, calm.background, 'the card itself takes the warning tint');
    assert.notEqual(calm.digits, calm.warnColour);
  });
});

describe('quick panel focus', () => {
  scenario('the search field is focused when quick-opened comes before the first state answer', async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset();
    await host.addAccount({ issuer: 'GitHub', accountName: 'alice', secret: SEED });
    await host.addAccount({ issuer: 'Slack', accountName: 'bob', secret: OTHER });
    // Every `state` answer waits until the scenario lets it through.
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const quick = await openWindow(browser, host, 'quick', {
      prepare: (page) =>
        page.route('**/ipc/state', async (route) => {
          await held;
          await route.continue();
        }),
    });
    t.after(() => quick.close());
    await host.control('emit', { event: 'quick-opened', window: 'quick' });
    // The page has taken the event (it asks for `state` again), and still has no answer.
    await waitFor(async () => (await sent(quick, 'state')).length >= 2, 'the refresh of quick-opened');
    assert.equal(await quick.locator('.quick-search input').count(), 0, 'no search field before the answer');
    release();
    const search = quick.getByRole('textbox', { name: 'コードを探す' });
    await search.waitFor();
    await waitFor(() => search.evaluate((el) => el === document.activeElement), 'the search field to have focus');
    await quick.keyboard.type('sla');
    await waitFor(async () => (await quick.locator('.quick-row').count()) === 1, 'the typing to narrow the list');
  });

  scenario('after unlocking inside the panel, typing goes to the search field', async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset({ onboarded: true, lockEnabled: true });
    await host.addAccount({ issuer: 'GitHub', accountName: 'alice', secret: SEED });
    await host.addAccount({ issuer: 'Slack', accountName: 'bob', secret: OTHER });
    await host.control('auth', { outcome: 'success' });
    const quick = await openWindow(browser, host, 'quick');
    t.after(() => quick.close());
    await host.control('emit', { event: 'quick-opened', window: 'quick' });
    const button = quick.locator('.lock-screen.compact .unlock-button');
    await button.waitFor();
    await waitFor(async () => !(await button.isDisabled()), 'the unlock button');
    await button.click();
    const search = quick.getByRole('textbox', { name: 'コードを探す' });
    await search.waitFor();
    await waitFor(() => search.evaluate((el) => el === document.activeElement), 'the search field to have focus');
    await quick.keyboard.type('sla');
    await waitFor(async () => (await search.inputValue()) === 'sla', 'the typed text in the field');
    await waitFor(async () => (await quick.locator('.quick-row').count()) === 1, 'the typing to narrow the list');
  });
});

describe('unlock reveal', () => {
  scenario('the lock screen that was shown opens its padlock and leaves once; the card does not enter again', async (t) => {
    const { host, page } = await scene(
      t,
      [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }],
      { onboarded: true, lockEnabled: true },
      { auth: 'cancelled' },
    );
    const button = page.locator('.lock-screen .unlock-button');
    await waitFor(async () => (await sent(page, 'unlock')).length === 1, 'the automatic prompt');
    await waitFor(async () => (await sent(page, 'unlock'))[0].answeredAt !== null, 'its answer');
    await waitFor(async () => !(await button.isDisabled()), 'the button to be ready');
    // The screen's own entrance is over (a busy machine may draw its first frame late).
    await animationsDone(page);
    // From here on: which screen element leaves, and every animation and transition that starts.
    await page.evaluate(() => {
      document.querySelector('.lock-screen').dataset.shown = 'while-locked';
      window.__motion = [];
      for (const type of ['animationstart', 'transitionrun']) {
        document.addEventListener(
          type,
          (e) => window.__motion.push({ type, name: e.animationName ?? e.propertyName, on: String(e.target.className?.baseVal ?? e.target.className) }),
          true,
        );
      }
    });
    await host.control('auth', { outcome: 'success' });
    await button.click();
    await page.getByRole('heading', { name: 'ロックを解除しました' }).waitFor();
    assert.equal(
      await page.locator('.lock-screen.leaving').getAttribute('data-shown'),
      'while-locked',
      'the leaving screen is the one that was shown, not a new one',
    );
    await page.locator('.lock-screen').waitFor({ state: 'detached' });
    const motion = await page.evaluate(() => window.__motion);
    const started = (type, name, on) => motion.filter((m) => m.type === type && m.name === name && m.on.includes(on)).length;
    assert.ok(started('transitionrun', 'transform', 'lock-shackle') >= 1, 'the shackle swings open');
    assert.ok(started('transitionrun', 'transform', 'lock-badge') >= 1, 'the badge grows');
    assert.ok(started('transitionrun', 'transform', 'lock-mark') >= 1, 'the mark grows');
    assert.equal(started('animationstart', 'lock-card-in', 'lock-card'), 0, 'the card does not enter again');
    assert.equal(started('animationstart', 'lock-leave', 'lock-screen'), 1, 'the screen fades out once');
    assert.equal(started('animationstart', 'shell-in', 'shell'), 1, 'the shell fades in once');
  });
});

describe('smaller faults', () => {
  scenario('the manual key field is monospaced', async (t) => {
    const { page } = await scene(t, []);
    await page.keyboard.press('Control+n');
    await page.getByRole('dialog').getByText('セットアップキーを入力').first().click();
    const key = page.locator('.add-manual input.mono');
    await key.waitFor();
    const [field, mono] = await key.evaluate((el) => [
      getComputedStyle(el).fontFamily,
      getComputedStyle(document.documentElement).getPropertyValue('--font-mono').trim(),
    ]);
    assert.equal(field.replace(/\s/g, ''), mono.replace(/\s/g, ''));
  });

  scenario('a long title in the quick panel ends in an ellipsis inside its row', async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset();
    await host.addAccount({ issuer: LONG_NAME, accountName: 'alice', secret: SEED, favorite: true });
    const quick = await openWindow(browser, host, 'quick');
    t.after(() => quick.close());
    await host.control('emit', { event: 'quick-opened', window: 'quick' });
    await quick.locator('.quick-row').first().waitFor();
    const name = await quick.locator('.quick-row-name').evaluate((el) => {
      const row = el.closest('.quick-row').getBoundingClientRect();
      const star = el.parentElement.querySelector('.quick-star')?.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return {
        ellipsis: getComputedStyle(el).textOverflow,
        cut: el.scrollWidth > el.clientWidth,
        inRow: r.right <= row.right && (!star || star.right <= row.right),
      };
    });
    assert.deepEqual(name, { ellipsis: 'ellipsis', cut: true, inRow: true });
  });

  scenario('the settings sheet keeps its height from tab to tab', async (t) => {
    const { page } = await scene(t, []);
    await page.keyboard.press('Control+,');
    const sheet = page.getByRole('dialog', { name: '設定' });
    await sheet.waitFor();
    const heights = [];
    for (const tab of ['一般', 'セキュリティ', 'バックアップ', 'データ']) {
      await sheet.getByRole('tab', { name: tab }).click();
      await waitFor(async () => (await sheet.getByRole('tab', { name: tab }).getAttribute('aria-selected')) === 'true', tab);
      await settle(page);
      heights.push(Math.round((await sheet.boundingBox()).height));
    }
    assert.equal(new Set(heights).size, 1, `heights by tab: ${heights.join(', ')}`);
  });

  scenario('Escape while an input method is composing leaves the sheet and the quick panel alone', async (t) => {
    const { host, page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    const composingEscape = (p) =>
      p.evaluate(() => {
        const target = document.activeElement ?? document.body;
        target.dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Escape', code: 'Escape', keyCode: 229, isComposing: true, bubbles: true, cancelable: true }),
        );
      });
    await page.keyboard.press('Control+n');
    await page.getByRole('dialog').getByText('セットアップキーを入力').first().click();
    const issuer = page.locator('.add-manual input').first();
    await issuer.fill('ぎっとはぶ');
    await issuer.focus();
    await composingEscape(page);
    await settle(page);
    assert.equal(await page.getByRole('dialog').count(), 1, 'the sheet stays open');
    assert.equal(await issuer.inputValue(), 'ぎっとはぶ');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    const quick = await openWindow(browser, host, 'quick');
    t.after(() => quick.close());
    await host.control('emit', { event: 'quick-opened', window: 'quick' });
    const search = quick.getByRole('textbox', { name: 'コードを探す' });
    await search.waitFor();
    await search.fill('げっと');
    await composingEscape(quick);
    await settle(quick);
    assert.equal(await search.inputValue(), 'げっと', 'the search text stays');
    assert.equal((await sent(quick, 'hide_quick')).length, 0, 'the panel stays');
  });

  scenario('the setup-key row names the check this machine makes', async (t) => {
    const { page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    const biometry = (await page.evaluate(() => fetch('/ipc/state', { method: 'POST', body: '{}' }).then((r) => r.json()))).biometry;
    await selectAccount(page, 'GitHub');
    const hint = await page.locator('.detail-pane .field-button-hint').textContent();
    assert.equal(hint, biometry === 'touchId' ? '見るたびに Touch ID で確認します' : '見るたびにログインパスワードで確認します');
  });
});

describe('long names', () => {
  scenario('a 5,000-character name with emoji and right-to-left text stays inside its boxes', async (t) => {
    const { page, ids } = await scene(
      t,
      [{ issuer: LONG_NAME, accountName: LONG_NAME, secret: SEED }],
      { onboarded: true, lockEnabled: true },
      { auth: 'success' },
    );
    await page.locator('.shell').waitFor();
    await page.locator('.lock-screen').waitFor({ state: 'detached' });
    // In a group of the same name, through the commands the pages send.
    await page.evaluate(
      async ([id, name]) => {
        const call = async (command, body) => {
          const r = await fetch(`/ipc/${command}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
          if (!r.ok) throw new Error(`${command}: ${await r.text()}`);
          return r.json();
        };
        const group = await call('add_group', { name, color: 'teal' });
        await call('update_account', { id, patch: { groupId: group.id ?? group } });
      },
      [ids[0], LONG_NAME],
    );
    await page.locator('.sidebar').getByText('Example Corporation', { exact: false }).first().waitFor();
    await page.setViewportSize({ width: 860, height: 520 });
    await page.locator('.rows .row').first().click();
    await page.locator('.detail-pane .hero-title').waitFor();
    const hero = await boxes(page, ['.detail-pane', '.hero-title', '.hero-subtitle', '.group-chip']);
    for (const part of ['.hero-title', '.hero-subtitle', '.group-chip']) {
      if (hero[part]) assert.ok(inside(hero[part], hero['.detail-pane']), `${part} stays in the pane`);
    }

    await clickCentre(page, page.getByRole('button', { name: 'その他' }));
    await clickCentre(page, page.getByRole('menuitem', { name: '削除…' }));
    const sheet = page.getByRole('dialog');
    await sheet.waitFor();
    const parts = await boxes(page, ['.sheet', '.sheet-header h2', '.sheet-header .icon-button']);
    assert.ok(inside(parts['.sheet-header .icon-button'], parts['.sheet']), 'the close button stays in the sheet');
    assert.ok(inside(parts['.sheet-header h2'], parts['.sheet']), 'the title stays in the sheet');
    assert.ok(inside(parts['.sheet'], { left: 0, top: 0, right: 860, bottom: 520 }), 'the sheet stays in the window');
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });

    // The edit sheet, whose group choice holds the long name: every control inside the sheet.
    await page.keyboard.press('Control+e');
    await sheet.waitFor();
    const outside = await page.evaluate(() => {
      const box = document.querySelector('.sheet').getBoundingClientRect();
      return [...document.querySelectorAll('.sheet input, .sheet select, .sheet textarea, .sheet button')]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.width > 0 && (r.left < box.left - 0.5 || r.right > box.right + 0.5);
        })
        .map((el) => el.outerHTML.slice(0, 80));
    });
    assert.deepEqual(outside, [], 'controls that leave the edit sheet');
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });

    // The group as the list's filter: its title ends in an ellipsis beside the order button.
    await page.locator('.sidebar .side-item', { hasText: 'Example Corporation' }).first().click();
    const list = await boxes(page, ['.list-pane', '.list-title', '.order-button']);
    for (const part of ['.list-title', '.order-button']) {
      if (list[part]) assert.ok(inside(list[part], list['.list-pane']), `${part} stays in the list pane`);
    }

    // The auto-lock choice shows its whole label.
    await page.keyboard.press('Control+,');
    const settings = page.getByRole('dialog', { name: '設定' });
    await settings.getByRole('tab', { name: 'セキュリティ' }).click();
    const choice = settings.locator('select').first();
    await choice.waitFor();
    await choice.selectOption('0');
    await waitFor(async () => (await choice.inputValue()) === '0', 'the longest choice');
    const room = await choice.evaluate((el) => {
      const style = getComputedStyle(el);
      const probe = document.createElement('span');
      probe.style.font = style.font;
      probe.style.whiteSpace = 'pre';
      probe.textContent = el.selectedOptions[0].textContent;
      document.body.append(probe);
      const text = probe.getBoundingClientRect().width;
      probe.remove();
      const free = el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return { text, free };
    });
    assert.ok(room.free >= room.text - 0.5, `the label needs ${room.text}, the choice leaves ${room.free}`);
  });
});

describe('tooltips', () => {
  scenario('a tooltip goes when a sheet or a menu opens over its element', async (t) => {
    const { page } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }]);
    await selectAccount(page, 'GitHub');
    const tooltip = page.getByRole('tooltip');

    const settingsButton = page.getByRole('button', { name: '設定（Ctrl+,）' });
    await settingsButton.hover();
    await tooltip.filter({ hasText: '設定（Ctrl+,）' }).waitFor();
    await page.keyboard.press('Control+,');
    await page.getByRole('dialog', { name: '設定' }).waitFor();
    await tooltip.waitFor({ state: 'hidden' });
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });

    const more = page.getByRole('button', { name: 'その他' });
    await more.hover();
    await tooltip.filter({ hasText: 'その他' }).waitFor();
    await clickCentre(page, more);
    await page.getByRole('menu').waitFor();
    await tooltip.waitFor({ state: 'hidden' });
  });
});

// Sends one command from the page, as its own client does.
const fromPage = (page, command, body) =>
  page.evaluate(
    async ([c, b]) => {
      const r = await fetch(`/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(b) });
      if (!r.ok) throw new Error(`${c}: ${await r.text()}`);
      return r.json();
    },
    [command, body],
  );

// The lines a text element's own text takes, each with the pieces (child spans or the text) on it.
const linesOf = (locator) =>
  locator.evaluate((el) => {
    const pieces = el.children.length ? [...el.children] : [el];
    const lines = [];
    for (const piece of pieces) {
      const range = document.createRange();
      range.selectNodeContents(piece);
      for (const r of [...range.getClientRects()].filter((b) => b.width > 0.5)) {
        const line = lines.find((l) => Math.abs(l.top - r.top) < 4);
        if (line) line.width += r.width;
        else lines.push({ top: r.top, width: r.width });
      }
    }
    return { count: lines.length, width: el.getBoundingClientRect().width, pieceLines: pieces.map((p) => p.getClientRects().length) };
  });

const SIZES = [
  [860, 520],
  [1120, 720],
  [1600, 1000],
];

describe('room for values and names', () => {
  // A 119-character group name and a 300-character issuer without a break.
  const GROUP = 'Example Corporation Identity and Access Management Platform Engineering Group (Production, 東京・大阪リージョン)';
  const UNBROKEN = `Unbroken${'x'.repeat(292)}`;

  scenario('the detail pane gives every value a line of its own room at every size', async (t) => {
    const { page } = await scene(t, [
      { issuer: 'GitHub', accountName: 'alice', secret: SEED },
      { issuer: 'Counter', accountName: 'bob', secret: OTHER, kind: 'hotp', counter: 0 },
    ]);
    await fromPage(page, 'set_setting', { key: 'hideCodes', value: '1' });
    await page.reload();
    await page.locator('.shell').waitFor();
    const field = (label) => page.locator('.detail-pane .field', { has: page.locator('.field-label', { hasText: label }) }).locator('.field-value');
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      for (const name of ['GitHub', 'Counter']) {
        await selectAccount(page, name);
        await page.locator('.detail-pane .code-card-top').waitFor();
        const at = `${name} at ${width}×${height}`;
        for (const label of ['ウェブサイト', '最後にコピーした日時', '追加した日時']) {
          const value = await linesOf(field(label));
          assert.ok(value.width >= 160, `${label} has ${value.width} points (${at})`);
          assert.equal(value.count, 1, `${label} on one line (${at})`);
        }
        assert.equal((await linesOf(page.locator('.detail-pane .field.note .field-value'))).count, 1, `the empty note on one line (${at})`);
        // The method breaks only between its pieces, and takes two lines at most.
        const method = await linesOf(field('方式'));
        assert.ok(method.count <= 2, `the method takes ${method.count} lines (${at})`);
        assert.ok(method.pieceLines.every((n) => n === 1), `a piece of the method is broken (${at})`);
        // The hidden code's label and button keep their words on one line each.
        for (const part of ['.code-label', '.code-card-top .text-button']) {
          const lines = await linesOf(page.locator(`.detail-pane ${part}`));
          assert.equal(lines.count, 1, `${part} on one line (${at})`);
        }
      }
    }
    // Another account's details begin at their top, wherever the last ones were scrolled to.
    await page.setViewportSize({ width: 860, height: 520 });
    await page.locator('.detail-scroll').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    assert.ok((await page.locator('.detail-scroll').evaluate((el) => el.scrollTop)) > 0);
    await selectAccount(page, 'GitHub');
    await waitFor(async () => (await page.locator('.detail-scroll').evaluate((el) => el.scrollTop)) === 0, 'the top of the details');
  });

  scenario('long names end in an ellipsis and push nothing out of the window', async (t) => {
    const { page, ids } = await scene(t, [{ issuer: UNBROKEN, accountName: 'alice', secret: SEED }]);
    const group = await fromPage(page, 'add_group', { name: GROUP, color: 'teal' });
    await fromPage(page, 'update_account', { id: ids[0], patch: { groupId: group.id ?? group } });
    await page.setViewportSize({ width: 860, height: 520 });
    const windowBox = { left: 0, top: 0, right: 860, bottom: 520 };
    const row = page.locator('.rows .row').first();
    await row.click();
    // The page has read the account in its group.
    await page.locator('.detail-pane .group-chip', { hasText: 'Example Corporation' }).waitFor();

    // The row's menu, its "「…」から外す" item holding the group's name.
    const box = await row.boundingBox();
    await page.mouse.click(box.x + box.width - 20, box.y + box.height / 2, { button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    const menuParts = await boxes(page, ['[role=menu]']);
    assert.ok(inside(menuParts['[role=menu]'], { left: 8, top: 8, right: 852, bottom: 512 }), 'the menu keeps 8 points inside the window');
    const item = menu.getByRole('menuitem', { name: `「${GROUP}」から外す` });
    // The name whole where the window has room for it, else ending in an ellipsis; what is done
    // with the group always in sight inside the menu.
    const label = await item.evaluate((el) => {
      const lead = el.querySelector('.menu-label-lead');
      const tail = el.querySelector('.menu-label-tail').getBoundingClientRect();
      const menuBox = el.closest('[role=menu]').getBoundingClientRect();
      return {
        name: lead.scrollWidth <= lead.clientWidth || getComputedStyle(lead).textOverflow === 'ellipsis',
        tail: el.querySelector('.menu-label-tail').textContent,
        inMenu: tail.left >= menuBox.left && tail.right <= menuBox.right,
      };
    });
    assert.deepEqual(label, { name: true, tail: '」から外す', inMenu: true });
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });

    // The group as the list's title: the order button keeps its one line and its width.
    await page.locator('.sidebar .side-item', { hasText: 'Example Corporation' }).first().click();
    await page.locator('.list-title', { hasText: 'Example Corporation' }).waitFor();
    const order = await page.locator('.order-button').evaluate((el) => ({
      whole: el.scrollWidth <= el.clientWidth,
      oneLine: el.getBoundingClientRect().height < parseFloat(getComputedStyle(el).fontSize) * 2.2,
      clear: document.querySelector('.list-title').getBoundingClientRect().right <= el.getBoundingClientRect().left,
    }));
    assert.deepEqual(order, { whole: true, oneLine: true, clear: true });

    // The toast of a copy: the name gives way, the pill and its sentence's end stay in sight.
    await selectAccount(page, 'Unbroken');
    await clickCentre(page, page.locator('.detail-pane .copy-button'));
    await page.locator('.toast.shown').waitFor();
    const toast = await boxes(page, ['.toast', '.toast-rest', '.toast-lead']);
    assert.ok(inside(toast['.toast'], windowBox), 'the toast stays in the window');
    assert.ok(inside(toast['.toast-rest'], toast['.toast']), 'the end of the sentence stays in the pill');
    assert.ok(inside(toast['.toast-lead'], toast['.toast']), 'the name stays in the pill');
    assert.equal(await page.locator('.toast-rest').textContent(), ' のコードをコピーしました');

    // The delete sheet's title: the name ends in an ellipsis, the question shows whole.
    await clickCentre(page, page.getByRole('button', { name: 'その他' }));
    await clickCentre(page, page.getByRole('menuitem', { name: '削除…' }));
    const sheet = page.getByRole('dialog', { name: `「${UNBROKEN}」を削除しますか？` });
    await sheet.waitFor();
    const title = await boxes(page, ['.sheet-header h2', '.title-end', '.sheet']);
    assert.ok(inside(title['.title-end'], title['.sheet-header h2']), 'the question stays in the title');
    assert.ok(inside(title['.sheet'], windowBox), 'the sheet stays in the window');
  });

  scenario('the first onboarding card shows no scroll bar where its content fits', async (t) => {
    const host = await startHost();
    t.after(() => host.stop());
    await host.reset({ onboarded: false, lockEnabled: false });
    const page = await openWindow(browser, host, 'main');
    t.after(() => page.close());
    await page.locator('.onboarding-card').waitFor();
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await animationsDone(page);
      const card = await page.locator('.onboarding-card').evaluate((el) => ({ scroll: el.scrollHeight, room: el.clientHeight }));
      assert.ok(card.scroll <= card.room, `the card needs ${card.scroll} of ${card.room} points at ${width}×${height}`);
    }
  });

  scenario('where no device-owner check can be made, the setup-key row promises none', async (t) => {
    const { page, host } = await scene(t, [{ issuer: 'GitHub', accountName: 'alice', secret: SEED }], undefined, {
      available: false,
    });
    assert.equal((await fromPage(page, 'state', {})).canAuthenticate, false);
    await selectAccount(page, 'GitHub');
    const rowButton = page.locator('.detail-pane .field-button');
    assert.equal(await rowButton.textContent(), 'セットアップキー');
    // The key opens without a prompt, as the row now says nothing of one.
    await clickCentre(page, rowButton);
    await page.getByRole('dialog', { name: 'セットアップキー' }).waitFor();
    assert.equal((await host.control('auth', {})).prompts, 0);
  });
});
