import { describe, expect, it } from 'vitest';
import { errorMessage, skipReasonMessage } from '../src/rules/errors.js';

const GENERIC = 'うまくいきませんでした。もう一度お試しください。';
const UNRECOGNIZED =
  'このファイルの形式は読み取れませんでした。Aegis・2FAS・Bitwarden・Ente Auth・Proton Authenticator などの書き出し（暗号化なし、または Aegis と 2FAS のパスワード付き）か、otpauth:// のリンクを並べたテキストを選んでください。';

describe('error messages', () => {
  const cases = [
    { error: 'locked', want: 'Zentoka はロックされています。' },
    { error: 'missingKey', want: 'このアカウントの鍵がキーチェーンに見つかりません。サービス側で設定し直してください。' },
    { error: 'noBackup', want: 'この Apple アカウントには、まだバックアップがありません。' },
    { error: new Error('notFound'), want: 'アカウントが見つかりません。' },
    { error: { message: 'storage' }, want: 'データを保存できませんでした。もう一度お試しください。' },
    // Codes with details.
    { error: 'keyUnreadable:My Bank', want: 'My Bank の鍵をキーチェーンから読めないため、バックアップしませんでした。' },
    { error: 'keyUnreadable:a:b', want: 'a:b の鍵をキーチェーンから読めないため、バックアップしませんでした。' },
    { error: 'importPasswordRequired:aegis', want: 'Aegis のファイルはパスワードで守られています。パスワードを入れてください。' },
    { error: 'importDamaged:nope', want: 'このファイル のファイルが壊れているようです。もう一度書き出して、そのファイルを選んでください。' },
    { error: 'importDamaged', want: 'このファイル のファイルが壊れているようです。もう一度書き出して、そのファイルを選んでください。' },
    {
      error: 'importNoAccounts:spreadsheet',
      want: 'CSV ファイル のファイルは読めましたが、2 段階認証のアカウントが入っていませんでした。ワンタイムパスワードの列に鍵が入っている行だけが対象です。',
    },
    { error: 'importNoAccounts:twoFAS', want: '2FAS のファイルは読めましたが、2 段階認証のアカウントが入っていませんでした。' },
    {
      error: 'importUnsupportedEncryption:bitwarden',
      want: 'Bitwarden の暗号化された書き出しは開けません。書き出すときに「ファイル形式」を .json か .csv（暗号化なし）にしてやり直してください。',
    },
    {
      error: 'importUnsupportedEncryption:aegis',
      want: 'Aegis の書き出しは、Zentoka が開けない方法で守られています。パスワード付き、または暗号化なしで書き出し直してください。',
    },
    { error: 'importWrongPassword', want: 'パスワードが違います。' },
    { error: 'importTooLarge', want: 'ファイルが大きすぎて読み込めません。' },
    { error: 'tooManyDrafts', want: '読み取ったアカウントが多すぎます。先に追加するか閉じてから、もう一度読み取ってください。' },
    { error: 'importUnrecognized', want: UNRECOGNIZED },
    { error: 'importSomethingNew:aegis', want: UNRECOGNIZED },
    // Unknown codes and texts that are not codes.
    { error: 'symbolMissing', want: GENERIC },
    { error: 'このキーは使えません', want: GENERIC },
    { error: 'Locked', want: GENERIC },
    { error: 'constructor', want: GENERIC },
    { error: 'toString', want: GENERIC },
    { error: '__proto__', want: GENERIC },
    { error: '', want: GENERIC },
    // Failures that are not strings.
    { error: undefined, want: GENERIC },
    { error: null, want: GENERIC },
    { error: 42, want: GENERIC },
    { error: { message: 7 }, want: GENERIC },
    { error: ['locked'], want: GENERIC },
  ];
  for (const c of cases) {
    it(`maps ${String(c.error?.message ?? JSON.stringify(c.error))}`, () => {
      expect(errorMessage(c.error)).toBe(c.want);
    });
  }

  it('names the import source lists through own keys only', () => {
    expect(errorMessage('importDamaged:constructor')).toBe(
      'このファイル のファイルが壊れているようです。もう一度書き出して、そのファイルを選んでください。',
    );
  });

  it('maps skip reasons', () => {
    expect(skipReasonMessage('unsupportedType')).toBe('この種類（Steam など）には対応していません。');
    expect(skipReasonMessage('whatever')).toBe('取り込めませんでした。');
    expect(skipReasonMessage('hasOwnProperty')).toBe('取り込めませんでした。');
    expect(skipReasonMessage(undefined)).toBe('取り込めませんでした。');
  });
});
