import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES, createClient } from '../src/client.js';

function fakeFetch(answer = { status: 200, body: 'null' }) {
  const calls = [];
  const fetch = async (url, init) => {
    calls.push({ url, ...init });
    if (answer instanceof Error) throw answer;
    return { ok: answer.status >= 200 && answer.status < 300, status: answer.status, text: async () => answer.body };
  };
  return { fetch, calls };
}

function make({ protocol = 'app:', hash = '', answer, bridge = null, EventSource } = {}) {
  const f = fakeFetch(answer);
  const client = createClient({ fetch: f.fetch, location: { protocol, hash }, bridge: () => bridge, EventSource });
  return { client, calls: f.calls };
}

describe('command client', () => {
  it('knows the forty commands the pages send, and not the two reorders', () => {
    expect(new Set(COMMAND_NAMES).size).toBe(40);
    expect(COMMAND_NAMES).not.toContain('reorder');
    expect(COMMAND_NAMES).not.toContain('reorder_groups');
  });

  it('posts to ipc://localhost inside the app and to /ipc over http', async () => {
    const app = make({ protocol: 'app:' });
    await app.client.vault();
    expect(app.calls[0].url).toBe('ipc://localhost/vault');
    expect(app.calls[0].method).toBe('POST');
    const http = make({ protocol: 'http:' });
    await http.client.vault();
    expect(http.calls[0].url).toBe('/ipc/vault');
  });

  const argCases = [
    { fn: 'copyCode', args: ['id1'], command: 'copy_code', body: { id: 'id1' } },
    { fn: 'setSetting', args: ['hideCodes', '1'], command: 'set_setting', body: { key: 'hideCodes', value: '1' } },
    { fn: 'finishOnboarding', args: [true], command: 'finish_onboarding', body: { lock: true } },
    { fn: 'updateAccount', args: ['x', { groupId: null }], command: 'update_account', body: { id: 'x', patch: { groupId: null } } },
    { fn: 'setSymbolIcon', args: ['x', 'key', '#2b6bd9'], command: 'set_symbol_icon', body: { id: 'x', symbol: 'key', color: '#2b6bd9' } },
    { fn: 'setQuickShortcut', args: [null], command: 'set_quick_shortcut', body: { shortcut: null } },
    { fn: 'discardDraft', args: ['d1'], command: 'discard_draft', body: { draftId: 'd1' } },
    { fn: 'state', args: [], command: 'state', body: {} },
  ];
  for (const c of argCases) {
    it(`sends ${c.command} with its argument keys`, async () => {
      const { client, calls } = make();
      await client[c.fn](...c.args);
      expect(calls[0].url).toBe(`ipc://localhost/${c.command}`);
      expect(calls[0].headers['Content-Type']).toBe('application/json');
      expect(JSON.parse(calls[0].body)).toEqual(c.body);
    });
  }

  it('sends raw bodies with their headers', async () => {
    const { client, calls } = make();
    const bytes = new Uint8Array([1, 2, 3]);
    await client.importFile(bytes, 'pä ss/wörd%');
    await client.importFile(bytes);
    await client.setIcon('abc-123', bytes);
    await client.scanImage(bytes);
    expect(calls[0].body).toBe(bytes);
    expect(calls[0].headers['x-import-password']).toBe('p%C3%A4%20ss%2Fw%C3%B6rd%25');
    expect('x-import-password' in calls[1].headers).toBe(false);
    expect(calls[2].url).toBe('ipc://localhost/set_icon');
    expect(calls[2].headers['x-account-id']).toBe('abc-123');
    expect(calls[3].url).toBe('ipc://localhost/scan_image');
    expect(calls[3].headers['Content-Type']).toBe('application/octet-stream');
  });

  it('resolves with the JSON answer', async () => {
    const { client } = make({ answer: { status: 200, body: '{"onboarded":true}' } });
    await expect(client.state()).resolves.toEqual({ onboarded: true });
  });

  it('rejects with the error text as a plain string', async () => {
    const { client } = make({ answer: { status: 400, body: 'importDamaged:aegis' } });
    await expect(client.importFile(new Uint8Array())).rejects.toBe('importDamaged:aegis');
  });

  it('rejects with a string when the request cannot be made', async () => {
    const { client } = make({ answer: new TypeError('Load failed') });
    await expect(client.codes()).rejects.toBe('Load failed');
  });

  it('calls commands with JSON arguments through the bridge inside the app, bytes still by fetch', async () => {
    const invoked = [];
    const answers = {
      state: () => Promise.resolve({ onboarded: true }),
      lock: () => Promise.reject('locked'),
      vault: () => Promise.reject(new Error('storage')),
      codes: () => Promise.reject(new SyntaxError('Unexpected token')),
    };
    const bridge = {
      invoke(command, args) {
        invoked.push([command, args]);
        return answers[command]();
      },
    };
    const { client, calls } = make({ bridge });
    await expect(client.state()).resolves.toEqual({ onboarded: true });
    await expect(client.lock()).rejects.toBe('locked');
    await expect(client.vault()).rejects.toBe('storage');
    await expect(client.codes()).rejects.toBe('invalidAnswer');
    await client.scanImage(new Uint8Array([1]));
    expect(invoked).toEqual([
      ['state', {}],
      ['lock', {}],
      ['vault', {}],
      ['codes', {}],
    ]);
    expect(calls.map((c) => c.url)).toEqual(['ipc://localhost/scan_image']);
    // Served over http, the bridge of the page is not the shell's.
    const http = make({ protocol: 'http:', bridge });
    await http.client.vault();
    expect(http.calls[0].url).toBe('/ipc/vault');
  });

  it('listens through the injected bridge when there is one', async () => {
    const log = [];
    const handlers = {};
    let next = 7;
    const bridge = {
      async listen(event, handler) {
        const id = next++;
        handlers[id] = handler;
        log.push(['listen', event, id]);
        return id;
      },
      async unlisten(event, id) {
        delete handlers[id];
        log.push(['unlisten', event, id]);
      },
    };
    const { client } = make({ bridge });
    const payloads = [];
    const stop = client.listen('lock-changed', (p) => payloads.push(p));
    await Promise.resolve();
    handlers[7]({ event: 'lock-changed', payload: true });
    stop();
    stop();
    handlers[7]?.({ event: 'lock-changed', payload: false });
    await new Promise((r) => setTimeout(r, 0));
    expect(payloads).toEqual([true]);
    expect(log).toEqual([
      ['listen', 'lock-changed', 7],
      ['unlisten', 'lock-changed', 7],
    ]);
  });

  it('ends a bridge subscription stopped before the shell answered it', async () => {
    const log = [];
    const bridge = {
      listen: async () => 3,
      unlisten: async (event, id) => log.push([event, id]),
      window: { startDragging: async () => log.push('drag'), toggleMaximize: () => Promise.reject('refused') },
    };
    const { client } = make({ bridge });
    client.listen('vault-changed', () => {})();
    client.startDragging();
    client.toggleMaximize();
    await new Promise((r) => setTimeout(r, 0));
    expect(log).toEqual(['drag', ['vault-changed', 3]]);
  });

  it('falls back to one event stream for the window', () => {
    const sources = [];
    class FakeSource {
      constructor(url) {
        this.url = url;
        this.listeners = {};
        sources.push(this);
      }
      addEventListener(name, fn) {
        (this.listeners[name] ??= new Set()).add(fn);
      }
      removeEventListener(name, fn) {
        this.listeners[name]?.delete(fn);
      }
      emit(name, data) {
        this.listeners[name]?.forEach((fn) => fn({ data }));
      }
    }
    const { client } = make({ protocol: 'http:', hash: '#quick', EventSource: FakeSource });
    const got = [];
    const stop = client.listen('vault-changed', (p) => got.push(['v', p]));
    client.listen('quick-opened', (p) => got.push(['q', p]));
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/events?window=quick');
    sources[0].emit('vault-changed', 'null');
    stop();
    sources[0].emit('vault-changed', 'null');
    sources[0].emit('quick-opened', 'not json');
    expect(got).toEqual([
      ['v', null],
      ['q', null],
    ]);
  });
});
