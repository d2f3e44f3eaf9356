// What every scenario needs: its own test host on a free port with its own data directory,
// Debian's chromium driven headless, and a TOTP/HOTP reference to check the codes shown.

import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before } from 'node:test';
import { chromium } from 'playwright-core';

const HOST = process.env.ZENTOKA_TEST_HOST;
const CHROMIUM = process.env.ZENTOKA_CHROMIUM ?? '/usr/bin/chromium';
export const ARTIFACTS = process.env.ZENTOKA_E2E_ARTIFACTS ?? join(process.cwd(), 'e2e-artifacts');

// Starts a host on port 0 with a fresh data directory; resolves once it listens.
export async function startHost() {
  if (!HOST) throw new Error('ZENTOKA_TEST_HOST must name the zentoka-test-host binary');
  const data = mkdtempSync(join(tmpdir(), 'zentoka-e2e-data-'));
  const child = spawn(HOST, ['--port', '0', '--data', data], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the test host did not start')), 20000);
    child.once('exit', (code) => reject(new Error(`the test host ended with ${code}`)));
    lines.once('line', (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
      if (match) resolve(match[1]);
      else reject(new Error(`unexpected first line: ${line}`));
    });
  });
  const control = async (path, body, method = 'POST') => {
    const response = await fetch(`${url}/__test/${path}`, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: method === 'GET' ? undefined : JSON.stringify(body ?? {}),
    });
    const text = await response.text();
    if (!response.ok) throw new Error(`${path}: ${response.status} ${text}`);
    return JSON.parse(text);
  };
  return {
    url,
    control,
    // An onboarded vault without the lock, so the pages open on the main view.
    reset: (options = { onboarded: true, lockEnabled: false }) => control('reset', options),
    addAccount: async (account) => (await control('accounts', account)).id,
    // Many at once, in one transaction.
    addAccounts: async (accounts) => (await control('accounts/many', { accounts })).ids,
    streams: () => control('streams', null, 'GET'),
    // How many times each command reached the host, by name.
    commands: () => control('commands', null, 'GET'),
    async stop() {
      if (child.exitCode == null) {
        const ended = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        // A host that does not end on its own within a few seconds is a fault, but must not
        // hold up the remaining scenarios.
        const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
        await ended;
        clearTimeout(timer);
      }
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// A headless chromium with a fresh profile of its own.
export async function launchBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'zentoka-e2e-profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    // The flags are given here, not through the library's headless mode, so Debian's build
    // runs exactly with these.
    headless: false,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
    viewport: { width: 1080, height: 720 },
    locale: 'ja-JP',
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The browser a scenario file's scenarios share once the file has called shareBrowser() at its
// top: launched before the first scenario and closed after the last. node --test runs every
// file in a process of its own, so each file has a browser of its own.
export let browser;
export function shareBrowser() {
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
  });
}

// Opens one window's page and waits until its event stream is open. `prepare(page)` runs
// before the page loads (routes, init scripts).
export async function openWindow(browser, host, window = 'main', { prepare } = {}) {
  const page = await browser.context.newPage();
  await page.addInitScript(recordCommands);
  if (prepare) await prepare(page);
  const before = (await host.streams())[window];
  const path = window === 'quick' ? '/quick/index.html#quick' : '/index.html';
  await page.goto(`${host.url}${path}`);
  // The newest page is the one a scenario drives: in front, so its animation frames and focus
  // are not held back like a background tab's.
  await page.bringToFront();
  await waitFor(async () => (await host.streams())[window] > before, `the ${window} page's event stream`);
  // The stream opens before the views are drawn; the views subscribe to their events (the quick
  // panel to quick-opened) in effects after their first drawing. An event sent before that
  // would be lost, as it never is in the app, whose pages are loaded long before.
  await waitFor(() => page.evaluate(() => document.getElementById('root')?.childElementCount > 0), 'the first drawing');
  await flushFrames(page);
  return page;
}

// Two frames drawn and a task run since: effects of what was drawn before have run.
export async function flushFrames(page) {
  await page.evaluate(
    () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0)))),
  );
}

// Runs in the page before its scripts: every command the page sends, as the page sees it, with
// the page's own times of sending and answer, so a scenario can tell what the page did and in
// what order without reading the clock of a busy test machine.
function recordCommands() {
  const log = [];
  window.__commands = log;
  const send = window.fetch.bind(window);
  window.fetch = (input, init) => {
    const url = String(input?.url ?? input);
    const match = /\/ipc\/([a-z_]+)/.exec(url);
    if (!match) return send(input, init);
    const entry = { name: match[1], sentAt: performance.now(), answeredAt: null };
    log.push(entry);
    return send(input, init).finally(() => {
      entry.answeredAt = performance.now();
    });
  };
}

// The commands a page sent (optionally one of them), with their times.
export const sent = (page, name) =>
  page.evaluate((n) => window.__commands.filter((c) => !n || c.name === n).map((c) => ({ ...c })), name ?? null);

// Waits until the page is quiet: no command of its own in flight, and two frames drawn since,
// so what a key or an answer was going to do has been done. A state to wait for, not a time.
export async function settle(page) {
  await waitFor(
    () => page.evaluate(() => window.__commands.every((c) => c.answeredAt !== null)),
    'the page\'s commands to be answered',
  );
  await flushFrames(page);
}

// Waits until no finite animation or transition runs in the page, so a picture shows the
// resting look. Left out: endless ones (the lock aura and the like) and the lifetime displays
// (countdown rings, time ruler), which follow the clock for as long as a code shows.
export async function animationsDone(page) {
  await waitFor(
    () =>
      page.evaluate(() =>
        document
          .getAnimations()
          .every(
            (a) =>
              a.playState !== 'running' ||
              a.effect?.getTiming().iterations === Infinity ||
              a.effect?.target?.closest?.('.ring, .ruler'),
          ),
      ),
    'the animations to end',
  );
}

// Clicks an element where a user would: at the centre of its box, without scrolling it into
// view first; the centre must lie inside the window and hit the element itself.
export async function clickCentre(page, locator) {
  const box = await locator.boundingBox();
  if (!box) throw new Error('the element to click has no box');
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  const size = page.viewportSize();
  if (x < 0 || y < 0 || x > size.width || y > size.height) {
    throw new Error(`the element's centre (${x}, ${y}) is outside the ${size.width}×${size.height} window`);
  }
  const hit = await locator.evaluate((el, [px, py]) => el.contains(document.elementFromPoint(px, py)), [x, y]);
  if (!hit) throw new Error(`something else covers the element's centre (${x}, ${y})`);
  await page.mouse.click(x, y);
}

export async function waitFor(check, what, timeout = 10000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

export function saveDir() {
  mkdirSync(ARTIFACTS, { recursive: true });
  return ARTIFACTS;
}

// RFC 4648 base32 and the RFC 4226 code, to check what the page shows against.
function base32(text) {
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';
  let bits = 0;
  let value = 0;
  const out = [];
  for (const c of text.replace(/[\s=]/g, '').toUpperCase()) {
    value = (value << 5) | alphabet.indexOf(c);
    bits += 5;
    if (bits >= 8) {
      out.push((value >>> (bits - 8)) & 0xff);
      bits -= 8;
    }
  }
  return Buffer.from(out);
}

export function hotp(secret, counter, digits = 6) {
  const message = Buffer.alloc(8);
  message.writeBigUInt64BE(BigInt(counter));
  const mac = createHmac('sha1', base32(secret)).update(message).digest();
  const offset = mac[mac.length - 1] & 0x0f;
  const number = mac.readUInt32BE(offset) & 0x7fffffff;
  return String(number % 10 ** digits).padStart(digits, '0');
}

// The codes of the current and the neighbouring steps, so a step change mid-check still passes.
export function totpNow(secret, period = 30) {
  const step = Math.floor(Date.now() / 1000 / period);
  return [step - 1, step, step + 1].map((s) => hotp(secret, s));
}

// "123456" as the list shows it: "123 456".
export const listed = (code) => `${code.slice(0, 3)} ${code.slice(3)}`;
