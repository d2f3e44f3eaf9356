// The command client: the only code that talks to the shell. Commands with JSON arguments
// go through the shell's bridge inside the app; pictures and files are POSTed to
// ipc://localhost/<command>, and every command to /ipc/<command> when the pages are
// served over http by the test host; events come from the object the shell injects
// at document start, or from the test host's event stream (GET /events?window=main|quick,
// one named Server-Sent Event per core event, its data the JSON payload). The views
// never know which.

const JSON_HEADERS = { 'Content-Type': 'application/json' };
const RAW_HEADERS = { 'Content-Type': 'application/octet-stream' };

// Commands with JSON arguments: client function -> [command, argument keys in order].
const JSON_COMMANDS = {
  state: ['state', []],
  unlock: ['unlock', []],
  lock: ['lock', []],
  finishOnboarding: ['finish_onboarding', ['lock']],
  setLockEnabled: ['set_lock_enabled', ['enabled']],
  setSetting: ['set_setting', ['key', 'value']],
  vault: ['vault', []],
  codes: ['codes', []],
  copyCode: ['copy_code', ['id']],
  nextHotp: ['next_hotp', ['id']],
  parseText: ['parse_text', ['text']],
  scanScreen: ['scan_screen', []],
  addFromDraft: ['add_from_draft', ['choice']],
  discardDraft: ['discard_draft', ['draftId']],
  addManual: ['add_manual', ['input']],
  updateAccount: ['update_account', ['id', 'patch']],
  clearIcon: ['clear_icon', ['id']],
  symbolIcons: ['symbol_icons', ['color']],
  setSymbolIcon: ['set_symbol_icon', ['id', 'symbol', 'color']],
  deleteAccount: ['delete_account', ['id']],
  addGroup: ['add_group', ['name', 'color']],
  updateGroup: ['update_group', ['id', 'name', 'color']],
  deleteGroup: ['delete_group', ['id']],
  revealSecret: ['reveal_secret', ['id']],
  deleteEverything: ['delete_everything', []],
  hideQuick: ['hide_quick', []],
  setQuickShortcut: ['set_quick_shortcut', ['shortcut']],
  pauseQuickShortcut: ['pause_quick_shortcut', ['paused']],
  openMain: ['open_main', []],
  backupState: ['backup_state', []],
  backupSignIn: ['backup_sign_in', []],
  backupCreatePassword: ['backup_create_password', ['password']],
  backupUnlock: ['backup_unlock', ['password']],
  backupChangePassword: ['backup_change_password', ['password']],
  backupNow: ['backup_now', []],
  backupSignOut: ['backup_sign_out', []],
  backupDelete: ['backup_delete', []],
};

export const COMMAND_NAMES = [
  ...Object.values(JSON_COMMANDS).map(([command]) => command),
  'scan_image',
  'import_file',
  'set_icon',
];

// The shell's bridge subscribes asynchronously (it answers a subscription id) and hands
// handlers { event, payload }; the views get the payload and a plain stop function.
function listenThroughBridge(bridge, event, handler) {
  let stopped = false;
  const subscribed = Promise.resolve(
    bridge.listen(event, (message) => {
      if (!stopped) handler(message?.payload ?? null);
    }),
  );
  subscribed.catch(() => {});
  return () => {
    if (stopped) return;
    stopped = true;
    subscribed.then((id) => bridge.unlisten(event, id)).catch(() => {});
  };
}

function windowLabel(location) {
  return location.hash === '#quick' ? 'quick' : 'main';
}

// Builds a client over the given page environment (tests pass their own).
export function createClient(env) {
  const { fetch: fetchFn, location } = env;
  const inApp = location.protocol === 'app:';

  async function send(command, body, headers) {
    const url = inApp ? `ipc://localhost/${command}` : `/ipc/${command}`;
    let response;
    try {
      response = await fetchFn(url, { method: 'POST', headers, body });
    } catch (error) {
      // A transport failure is not a code; the message mapper shows the generic text.
      throw String(error?.message ?? error);
    }
    const text = await response.text();
    if (!response.ok) throw text;
    if (text === '') return null;
    try {
      return JSON.parse(text);
    } catch {
      throw 'invalidAnswer';
    }
  }

  // Inside the app a command with JSON arguments goes through the shell's bridge, which
  // sends it as a script message: far lighter than a request on the scheme, and the codes
  // are asked for every second. Its failures are error texts as well.
  async function call(command, args) {
    const bridge = inApp ? env.bridge?.() : null;
    if (!bridge?.invoke) return send(command, JSON.stringify(args), JSON_HEADERS);
    try {
      return await bridge.invoke(command, args);
    } catch (error) {
      if (typeof error === 'string') throw error;
      throw error instanceof SyntaxError ? 'invalidAnswer' : String(error?.message ?? error);
    }
  }

  const client = {};
  for (const [name, [command, keys]] of Object.entries(JSON_COMMANDS)) {
    client[name] = (...values) => {
      const args = {};
      keys.forEach((key, i) => {
        args[key] = values[i];
      });
      return call(command, args);
    };
  }

  client.scanImage = (bytes) => send('scan_image', bytes, RAW_HEADERS);
  client.importFile = (bytes, password) => {
    const headers = { ...RAW_HEADERS };
    if (password != null) headers['x-import-password'] = encodeURIComponent(password);
    return send('import_file', bytes, headers);
  };
  client.setIcon = (id, bytes) => send('set_icon', bytes, { ...RAW_HEADERS, 'x-account-id': id });

  // Events: one subscription per call; the returned function ends it.
  let source = null;
  client.listen = (event, handler) => {
    const bridge = env.bridge?.();
    if (bridge) return listenThroughBridge(bridge, event, handler);
    // Inside the app events come only through the shell's bridge.
    if (inApp || !env.EventSource) return () => {};
    if (!source) source = new env.EventSource(`/events?window=${windowLabel(location)}`);
    const listener = (message) => {
      let payload = null;
      try {
        payload = message.data ? JSON.parse(message.data) : null;
      } catch {
        payload = null;
      }
      handler(payload);
    };
    source.addEventListener(event, listener);
    return () => source.removeEventListener(event, listener);
  };

  // Window moves for the drag regions; only the shell's bridge can do them. A refusal
  // changes nothing the user could act on, so it is dropped.
  const windowCommand = (name) => {
    const call = env.bridge?.()?.window?.[name];
    if (call) Promise.resolve(call()).catch(() => {});
  };
  client.startDragging = () => windowCommand('startDragging');
  client.toggleMaximize = () => windowCommand('toggleMaximize');

  return client;
}

const BRIDGE_NAME = '__zentoka';

export const client =
  typeof window === 'undefined'
    ? null
    : createClient({
        fetch: (...args) => window.fetch(...args),
        location: window.location,
        bridge: () => window[BRIDGE_NAME] ?? null,
        EventSource: window.EventSource,
      });
