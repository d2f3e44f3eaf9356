// Window shortcuts. On this desktop the ⌘ of the shortcuts is Ctrl (Super belongs to
// the window manager); the Meta key is accepted as well. ⌃⌘L is Ctrl+Alt+L or Ctrl+Meta+L.

export function isCommand(e) {
  return (e.ctrlKey || e.metaKey) && !e.altKey;
}

export function isLockCombo(e) {
  return e.key.toLowerCase() === 'l' && e.ctrlKey && (e.altKey || e.metaKey);
}

export function inTextField(target) {
  return Boolean(target?.closest?.('input, textarea, [contenteditable="true"]'));
}

// A key that belongs to an input method's composition (a Japanese conversion being cancelled
// with Escape, say): the page's own shortcuts leave it alone. WebKit reports such presses with
// keyCode 229 and, in some versions, without isComposing.
export function isImeKey(e) {
  return Boolean(e.isComposing) || e.keyCode === 229;
}
