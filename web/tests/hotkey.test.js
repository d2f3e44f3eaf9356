import { describe, expect, it } from 'vitest';
import { hotkeyCaps } from '../src/rules/hotkey.js';

describe('key caps of a hot-key text', () => {
  const cases = [
    { text: 'shift+super+Space', caps: ['Shift', 'Super', 'Space'] },
    { text: 'super + SHIFT + alt + control + KeyK', caps: ['Ctrl', 'Alt', 'Shift', 'Super', 'K'] },
    { text: 'alt+Digit7', caps: ['Alt', '7'] },
    { text: 'control+Numpad5', caps: ['Ctrl', 'テンキー 5'] },
    { text: 'control+alt+Enter', caps: ['Ctrl', 'Alt', 'Enter'] },
    { text: 'super+PageDown', caps: ['Super', 'Page Down'] },
    { text: 'super+ArrowLeft', caps: ['Super', '←'] },
    { text: 'super+Backquote', caps: ['Super', '`'] },
    { text: 'super+IntlYen', caps: ['Super', '¥'] },
    { text: 'super+F13', caps: ['Super', 'F13'] },
    { text: 'super+constructor', caps: ['Super', 'constructor'] },
    { text: '', caps: [] },
  ];
  for (const c of cases) {
    it(c.text || '(empty)', () => {
      expect(hotkeyCaps(c.text)).toEqual(c.caps);
    });
  }
});

describe('recording a key press', async () => {
  const { recordedHotkey, heldModifierCaps, isPlainEscape } = await import('../src/rules/hotkey.js');
  const cases = [
    { e: { code: 'KeyK', ctrlKey: true, altKey: true }, text: 'control+alt+KeyK' },
    { e: { code: 'Space', shiftKey: true, metaKey: true }, text: 'shift+super+Space' },
    { e: { code: 'KeyA', metaKey: true, altKey: true, ctrlKey: true, shiftKey: true }, text: 'shift+control+alt+super+KeyA' },
    { e: { code: 'F5' }, text: 'F5' },
    { e: { code: 'ShiftLeft', shiftKey: true }, text: null },
    { e: { code: 'MetaRight', metaKey: true }, text: null },
    { e: { code: 'CapsLock' }, text: null },
    { e: { code: 'Fn' }, text: null },
    { e: { code: '' }, text: null },
  ];
  for (const c of cases) {
    it(`${c.e.code || '(empty)'} gives ${c.text}`, () => {
      expect(recordedHotkey(c.e)).toBe(c.text);
    });
  }

  it('shows held modifiers in the order Ctrl, Alt, Shift, Super', () => {
    expect(heldModifierCaps({ metaKey: true, shiftKey: true, ctrlKey: true, altKey: true })).toEqual([
      'Ctrl',
      'Alt',
      'Shift',
      'Super',
    ]);
    expect(heldModifierCaps({})).toEqual([]);
  });

  it('cancels only on Escape without modifiers', () => {
    expect(isPlainEscape({ key: 'Escape' })).toBe(true);
    expect(isPlainEscape({ key: 'Escape', ctrlKey: true })).toBe(false);
  });
});
