import { describe, expect, it } from 'vitest';
import { hotkeyCaps } from '../src/rules/hotkey.js';

describe('key caps of a hot-key text', () => {
  const cases = [
    { text: 'shift+super+Space', caps: ['⇧', '⌘', 'Space'] },
    { text: 'super + SHIFT + alt + control + KeyK', caps: ['⌃', '⌥', '⇧', '⌘', 'K'] },
    { text: 'alt+Digit7', caps: ['⌥', '7'] },
    { text: 'control+Numpad5', caps: ['⌃', 'テンキー 5'] },
    { text: 'super+Backquote', caps: ['⌘', '`'] },
    { text: 'super+IntlYen', caps: ['⌘', '¥'] },
    { text: 'super+F13', caps: ['⌘', 'F13'] },
    { text: 'super+constructor', caps: ['⌘', 'constructor'] },
    { text: '', caps: [] },
  ];
  for (const c of cases) {
    it(c.text || '(empty)', () => {
      expect(hotkeyCaps(c.text)).toEqual(c.caps);
    });
  }
});
