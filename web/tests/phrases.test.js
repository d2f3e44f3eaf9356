import { describe, expect, it } from 'vitest';
import { phrases } from '../src/rules/phrases.js';

// The detail pane's texts, with the breaks a reader expects: never inside a word, its particle
// or its verb ending, and the whole text unchanged.
describe('phrases', () => {
  const cases = [
    ['未設定', ['未設定']],
    ['メモはありません', ['メモはありません']],
    ['見るたびにログインパスワードで確認します', ['見るたびに', 'ログイン', 'パスワードで', '確認します']],
    ['カウンター方式：ログインに使ったら次のコードを作ります。', ['カウンター', '方式：', 'ログインに', '使ったら', '次の', 'コードを', '作ります。']],
    ['時間ベース（TOTP）・', ['時間', 'ベース', '（TOTP）・']],
    ['', ['']],
  ];
  for (const [text, expected] of cases) {
    it(`breaks "${text}" between its phrases`, () => {
      expect(phrases(text)).toEqual(expected);
      expect(phrases(text).join('')).toBe(text);
    });
  }
});
