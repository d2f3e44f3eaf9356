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

// Key caps of a hot-key text such as "shift+super+Space": modifiers in a fixed order, then the key.
export function hotkeyCaps(text) {
  const parts = (text ?? '').split('+').map((p) => p.trim());
  const key = parts.pop() ?? '';
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  const caps = MODIFIER_CAPS.filter(([m]) => mods.has(m)).map(([, cap]) => cap);
  if (key) caps.push(keyCap(key));
  return caps;
}
