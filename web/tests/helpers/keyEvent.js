// The keydown fields of a shortcut as the pages show it ("Ctrl+Shift+N"), as a user's keyboard
// would give them: the modifiers' flags and the key that the last name stands for.
const FLAGS = { Ctrl: 'ctrlKey', Alt: 'altKey', Shift: 'shiftKey', Super: 'metaKey' };

export function keyEvent(shown) {
  const names = shown.split('+');
  // "Ctrl++" would name the plus key itself.
  const key = names.pop() || '+';
  const e = { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false };
  for (const name of names.filter(Boolean)) {
    if (!FLAGS[name]) throw new Error(`not a modifier: ${name} in ${shown}`);
    e[FLAGS[name]] = true;
  }
  e.key = key.length === 1 ? (e.shiftKey ? key.toUpperCase() : key.toLowerCase()) : key;
  return e;
}
