import { hotkeyKeyName } from './keyNames.js';

const MODIFIER_CAPS = [
  ['control', '⌃'],
  ['alt', '⌥'],
  ['shift', '⇧'],
  ['super', '⌘'],
];

const KEY_CAPS = {
  Space: 'Space',
  Enter: '↩',
  Tab: '⇥',
  Backspace: '⌫',
  Delete: '⌦',
  ArrowLeft: '←',
  ArrowRight: '→',
  ArrowUp: '↑',
  ArrowDown: '↓',
  Home: '↖',
  End: '↘',
  PageUp: '⇞',
  PageDown: '⇟',
  Minus: '-',
  Equal: '=',
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Semicolon: ';',
  Quote: "'",
  Comma: ',',
  Period: '.',
  Slash: '/',
  Backquote: '`',
  IntlYen: '¥',
  IntlRo: '_',
};

function keyCap(code) {
  if (code.startsWith('Key')) return code.slice(3);
  if (code.startsWith('Digit')) return code.slice(5);
  if (code.startsWith('Numpad')) return `テンキー ${code.slice(6)}`;
  return Object.hasOwn(KEY_CAPS, code) ? KEY_CAPS[code] : code;
}

// Key caps of a hot-key text such as "shift+super+Space": modifiers in a fixed order, then the
// key, each named as this desktop names it ("Shift", "Super", "Space").
export function hotkeyCaps(text) {
  const parts = (text ?? '').split('+').map((p) => p.trim());
  const key = parts.pop() ?? '';
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  const caps = MODIFIER_CAPS.filter(([m]) => mods.has(m)).map(([, cap]) => cap);
  if (key) caps.push(keyCap(key));
  return caps.map(hotkeyKeyName);
}
export const STANDARD_HOTKEY = 'shift+super+Space';

// Presses that are only modifiers do not make a hot key.
const MODIFIER_CODES = new Set([
  'ShiftLeft',
  'ShiftRight',
  'ControlLeft',
  'ControlRight',
  'AltLeft',
  'AltRight',
  'MetaLeft',
  'MetaRight',
  'CapsLock',
  'Fn',
  'FnLock',
  '',
]);

const HELD = [
  ['shiftKey', 'shift'],
  ['ctrlKey', 'control'],
  ['altKey', 'alt'],
  ['metaKey', 'super'],
];

// The hot-key text of a key press (modifiers in the order shift, control, alt, super,
// then the physical key code), or null for a press of modifiers alone.
export function recordedHotkey(e) {
  const code = e.code ?? '';
  if (MODIFIER_CODES.has(code)) return null;
  return [...HELD.filter(([flag]) => e[flag]).map(([, name]) => name), code].join('+');
}

// The modifiers held, in the order Ctrl, Alt, Shift, Super.
export function heldModifierCaps(e) {
  const names = HELD.filter(([flag]) => e[flag]).map(([, name]) => name);
  return hotkeyCaps([...names, ''].join('+'));
}

export function isPlainEscape(e) {
  return e.key === 'Escape' && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.metaKey;
}
