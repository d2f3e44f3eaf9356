// Keys as this desktop names them. The pages' texts write keys with the symbols of the Mac
// keyboard (⌘ ⌃ ⌥ ⇧ ↩ …); a Linux keyboard has no ⌘ key, and GTK applications say "Ctrl",
// "Alt", "Shift" and "Super". Every key cap, tooltip and hint is drawn through here, so a
// text keeps every other character and only its keys change.
//
// Two keyboards meet in the texts:
// - the window's own shortcuts (keys.js): ⌘ is Ctrl there. ⌃ beside ⌘ (the lock, ⌃⌘L) cannot
//   be Ctrl as well, so it is Alt: Ctrl+Alt+L is what isLockCombo accepts.
// - the global hot key (hotkey.js, the core's X key grab): its ⌘ is the Super key.

const ORDER = ['Ctrl', 'Alt', 'Shift', 'Super'];

const HOTKEY_MODIFIERS = { '⌃': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift', '⌘': 'Super' };

// Keys that the Mac writes as symbols, by the names GTK gives them.
const KEY_NAMES = {
  '↩': 'Enter',
  '⇥': 'Tab',
  '⌫': 'Backspace',
  '⌦': 'Delete',
  '↖': 'Home',
  '↘': 'End',
  '⇞': 'Page Up',
  '⇟': 'Page Down',
};

// A combination in a text: modifier symbols and the key after them ("⇧⌘N", "⌘,", "⌃⌘L"),
// modifiers standing alone ("⌘・"), or a named key by itself ("↩").
const COMBO = /([⌃⌥⇧⌘]+)(Space|[↩⇥⌫⌦↖↘⇞⇟]|[!-~])?|([↩⇥⌫⌦↖↘⇞⇟])/gu;

function keyName(key) {
  return Object.hasOwn(KEY_NAMES, key) ? KEY_NAMES[key] : key;
}

function windowModifier(symbol, symbols) {
  switch (symbol) {
    case '⌘':
      return 'Ctrl';
    case '⌃':
      return symbols.includes('⌘') ? 'Alt' : 'Ctrl';
    case '⌥':
      return 'Alt';
    default:
      return 'Shift';
  }
}

function names(modifiers, key, nameOf) {
  const held = new Set([...modifiers].map((m) => nameOf(m, modifiers)));
  const keys = ORDER.filter((n) => held.has(n));
  if (key) keys.push(keyName(key));
  return keys;
}

// The keys of one window shortcut written in symbols: "⇧⌘N" -> ["Ctrl", "Shift", "N"].
export function windowKeyCaps(symbols) {
  const all = [...symbols.matchAll(COMBO)];
  return all.flatMap(([, modifiers = '', key, alone]) => names(modifiers, key ?? alone, windowModifier));
}

// A hot-key cap (a modifier symbol, or the key) as this desktop names it: "⌘" -> "Super".
export function hotkeyKeyName(cap) {
  return Object.hasOwn(HOTKEY_MODIFIERS, cap) ? HOTKEY_MODIFIERS[cap] : keyName(cap);
}

// Keys joined the way GTK writes an accelerator: "Ctrl+Shift+N".
export function joinKeys(keys) {
  return keys.join('+');
}

function replaceCombos(text, nameOf) {
  return text.replace(COMBO, (_, modifiers = '', key, alone) => joinKeys(names(modifiers, key ?? alone, nameOf)));
}

// A text naming window shortcuts: "アカウントを追加（⌘N）" -> "アカウントを追加（Ctrl+N）".
export function windowKeys(text) {
  return replaceCombos(text, windowModifier);
}

// A text naming the hot key's modifiers: "⌘・⌃・⌥ のどれか…" -> "Super・Ctrl・Alt のどれか…".
export function hotkeyKeys(text) {
  return replaceCombos(text, (m) => HOTKEY_MODIFIERS[m]);
}
