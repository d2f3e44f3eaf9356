import { describe, expect, it } from 'vitest';
import { optionsOf } from '../src/rules/settings.js';
import { AUTO_LOCK_OPTIONS, CLIPBOARD_OPTIONS } from '../src/texts/settings.js';

describe('settings options', () => {
  it('sends values as texts with their labels', () => {
    expect(optionsOf(AUTO_LOCK_OPTIONS, 300)).toEqual([
      ['0', 'ほかのアプリに切り替えたらすぐ'],
      ['60', '1 分後'],
      ['300', '5 分後'],
      ['900', '15 分後'],
      ['3600', '1 時間後'],
    ]);
    expect(optionsOf(CLIPBOARD_OPTIONS, 60).map(([v]) => v)).toEqual(['30', '60', '120', '300']);
  });

  it('keeps a stored value outside the list visible', () => {
    expect(optionsOf(CLIPBOARD_OPTIONS, 45).at(-1)).toEqual(['45', '45']);
  });
});
