import { describe, expect, it } from 'vitest';
import { hotkeyKeyName, hotkeyKeys, joinKeys, windowKeyCaps, windowKeys } from '../src/rules/keyNames.js';
import { isCommand, isLockCombo } from '../src/keys.js';
import { T } from '../src/texts/main.js';
import { A } from '../src/texts/add.js';
import { Q } from '../src/texts/quick.js';
import { S } from '../src/texts/settings.js';
import { keyEvent } from './helpers/keyEvent.js';

describe('window shortcuts in texts', () => {
  const cases = [
    ['アカウントを追加（⌘N）', 'アカウントを追加（Ctrl+N）'],
    ['設定（⌘,）', '設定（Ctrl+,）'],
    ['今すぐロック（⌃⌘L）', '今すぐロック（Ctrl+Alt+L）'],
    ['編集（⌘E）', '編集（Ctrl+E）'],
    ['クリックでコピー（⌘C）', 'クリックでコピー（Ctrl+C）'],
    ['⇧⌘N', 'Ctrl+Shift+N'],
    ['⌘V', 'Ctrl+V'],
    ['⌘F', 'Ctrl+F'],
    ['↩', 'Enter'],
    ['⌥⌘↩', 'Ctrl+Alt+Enter'],
    ['⇧⌘Space で開く', 'Ctrl+Shift+Space で開く'],
    ['キーなし', 'キーなし'],
  ];
  for (const [text, shown] of cases) {
    it(`${text} -> ${shown}`, () => {
      expect(windowKeys(text)).toBe(shown);
    });
  }

  it('gives the caps of a combination one by one', () => {
    expect(windowKeyCaps('⌘↩')).toEqual(['Ctrl', 'Enter']);
    expect(windowKeyCaps('⌃⌘L')).toEqual(['Ctrl', 'Alt', 'L']);
    expect(joinKeys(windowKeyCaps('⇧⌘N'))).toBe('Ctrl+Shift+N');
  });
});

describe('the hot key in texts', () => {
  it('names ⌘ Super and keeps every other character', () => {
    expect(hotkeyKeys('⌘・⌃・⌥ のどれかと一緒に押してください。esc でやめます。')).toBe(
      'Super・Ctrl・Alt のどれかと一緒に押してください。esc でやめます。',
    );
    expect(hotkeyKeys('⇧⌘Space')).toBe('Shift+Super+Space');
  });

  const caps = [
    ['⌃', 'Ctrl'],
    ['⌥', 'Alt'],
    ['⇧', 'Shift'],
    ['⌘', 'Super'],
    ['↩', 'Enter'],
    ['⇥', 'Tab'],
    ['⌫', 'Backspace'],
    ['⌦', 'Delete'],
    ['↖', 'Home'],
    ['↘', 'End'],
    ['⇞', 'Page Up'],
    ['⇟', 'Page Down'],
    ['←', '←'],
    ['K', 'K'],
    ['テンキー 5', 'テンキー 5'],
  ];
  for (const [cap, name] of caps) {
    it(`${cap} -> ${name}`, () => {
      expect(hotkeyKeyName(cap)).toBe(name);
    });
  }
});

// What the texts name must be what the window's handlers take.
describe('the shown shortcuts are the ones the window answers', () => {
  const combo = (text) => /（(.+)）/.exec(text)?.[1] ?? text;
  const commands = [T.settings, T.addAccount, T.heroEdit, T.codeButtonTitle, T.searchKey, A.screenKey, A.pasteKey];
  for (const text of commands) {
    it(text, () => {
      const e = keyEvent(combo(text));
      expect(isCommand(e)).toBe(true);
      expect(isLockCombo(e)).toBe(false);
    });
  }

  it(T.lockNow, () => {
    expect(isLockCombo(keyEvent(combo(T.lockNow)))).toBe(true);
  });

  it('the quick panel opens the main window with the keys its foot names', () => {
    const e = keyEvent(joinKeys(Q.footOpenKeys));
    expect(e.key).toBe('Enter');
    expect(isCommand(e)).toBe(true);
  });

  it('leaves no Mac key symbol in any of these texts', () => {
    const texts = [...commands, T.lockNow, Q.footCopyKey, ...Q.footOpenKeys, S.recordingHint];
    for (const text of texts) expect(text).not.toMatch(/[⌘⌃⌥⇧↩]/u);
  });
});
