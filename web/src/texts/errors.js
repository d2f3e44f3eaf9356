// Messages shown for the core's error codes. Every failure the user sees goes
// through rules/errors.js, which reads these tables.

export const GENERIC_ERROR = 'うまくいきませんでした。もう一度お試しください。';

export const KEY_UNREADABLE_SUFFIX = 'の鍵をキーチェーンから読めないため、バックアップしませんでした。';

export const ERROR_MESSAGES = {
  locked: 'Zentoka はロックされています。',
  storage: 'データを保存できませんでした。もう一度お試しください。',
  keychain: 'キーチェーンに鍵を保存できませんでした。キーチェーンへのアクセスを許可してください。',
  missingKey: 'このアカウントの鍵がキーチェーンに見つかりません。サービス側で設定し直してください。',
  notFound: 'アカウントが見つかりません。',
  badRequest: '操作を受け付けられませんでした。',
  authNotAvailable: 'この Mac にログインパスワードが設定されていないため、本人確認ができません。',
  authCancelled: '本人確認がキャンセルされました。',
  authFailed: '本人確認ができませんでした。',
  notOtpAuth: '2 段階認証の QR コード（otpauth://）ではありません。',
  unsupportedType: 'この種類のコードには対応していません（TOTP と HOTP に対応）。',
  missingSecret: 'セットアップキーが入っていません。',
  invalidSecret: 'セットアップキーが正しくありません。英字 A〜Z と数字 2〜7 で、16 文字以上です。',
  unsupportedAlgorithm: 'この方式（アルゴリズム）には対応していません。',
  unsupportedDigits: '桁数は 6〜8 桁に対応しています。',
  unsupportedPeriod: '更新間隔は 1〜86400 秒に対応しています。',
  missingCounter: 'HOTP のカウンターが入っていません。',
  invalidCounter: 'HOTP のカウンターが正しくありません。',
  migrationInvalid:
    'Google Authenticator の移行用 QR を読めませんでした。QR 全体が写るようにして、もう一度読み取ってください。',
  migrationEmpty: 'この移行用 QR には、アカウントが入っていません。',
  noQRCode: 'QR コードが見つかりませんでした。',
  unreadableImage: '画像を読み込めませんでした。PNG・JPEG・GIF・WebP の画像を使ってください。',
  screenCaptureFailed:
    '画面を読み取れませんでした。システム設定の「プライバシーとセキュリティ」→「画面収録」で Zentoka を許可してください。',
  missingName: 'サービス名かアカウント名を入れてください。',
  tooManyDrafts: '読み取ったアカウントが多すぎます。先に追加するか閉じてから、もう一度読み取ってください。',
  appleCancelled: 'Apple でのサインインをやめました。',
  appleUnavailable: 'Apple でサインインする画面を開けませんでした。もう一度お試しください。',
  appleFailed: 'Apple でサインインできませんでした。もう一度お試しください。',
  signInRejected: 'バックアップの置き場が Apple のサインインを確かめられませんでした。もう一度お試しください。',
  signedOut: 'バックアップからサインアウトされました。もう一度 Apple でサインインしてください。',
  conflict: 'ほかの端末が同時にバックアップを変えました。もう一度お試しください。',
  tooLarge: 'バックアップが大きすぎて送れません。',
  rateLimited: '短い間に操作が続きました。1 分ほど待ってからお試しください。',
  unavailable: 'バックアップの置き場に今はつながりません。時間をおいてお試しください。',
  offline: 'バックアップの置き場につながりません。ネットワークを確かめてください。',
  passwordTooShort: '復元用パスワードは 10 文字以上にしてください。',
  wrongPassword: 'この復元用パスワードでは、バックアップを開けません。',
  unsupportedFormat: '新しい Zentoka で作られたバックアップです。Zentoka を新しくしてからお試しください。',
  restoreFailed: 'アカウントを追加できませんでした。もう一度お試しください。',
  cryptoFailed: 'バックアップに封をできませんでした。もう一度お試しください。',
  passwordChangedElsewhere:
    'ほかの端末で復元用パスワードが変わりました。新しいパスワードを入れると、バックアップを続けます。',
  backupExists:
    'この Apple アカウントには、もうバックアップがあります。そのときの復元用パスワードを入れてください。',
  noBackup: 'この Apple アカウントには、まだバックアップがありません。',
};

export const IMPORT_SOURCE_NAMES = {
  googleAuthenticator: 'Google Authenticator',
  aegis: 'Aegis',
  twoFAS: '2FAS',
  bitwarden: 'Bitwarden',
  ente: 'Ente Auth',
  spreadsheet: 'CSV ファイル',
  accountList: 'アカウント一覧（JSON）',
  links: 'otpauth:// のリンク',
};

export const IMPORT_DEFAULT_SOURCE = 'このファイル';

export const IMPORT_MESSAGES = {
  wrongPassword: 'パスワードが違います。',
  tooLarge: 'ファイルが大きすぎて読み込めません。',
  passwordRequiredSuffix: 'のファイルはパスワードで守られています。パスワードを入れてください。',
  enteEncrypted:
    'Ente Auth の暗号化された書き出しは開けません。Ente Auth の設定の「データ」から、暗号化しない書き出し（テキスト）でやり直してください。',
  bitwardenEncrypted:
    'Bitwarden の暗号化された書き出しは開けません。書き出すときに「ファイル形式」を .json か .csv（暗号化なし）にしてやり直してください。',
  otherEncryptedSuffix:
    'の書き出しは、Zentoka が開けない方法で守られています。パスワード付き、または暗号化なしで書き出し直してください。',
  damagedSuffix: 'のファイルが壊れているようです。もう一度書き出して、そのファイルを選んでください。',
  noAccountsSuffix: 'のファイルは読めましたが、2 段階認証のアカウントが入っていませんでした。',
  noAccountsSpreadsheet: 'ワンタイムパスワードの列に鍵が入っている行だけが対象です。',
  unrecognized:
    'このファイルの形式は読み取れませんでした。Aegis・2FAS・Bitwarden・Ente Auth・Proton Authenticator などの書き出し（暗号化なし、または Aegis と 2FAS のパスワード付き）か、otpauth:// のリンクを並べたテキストを選んでください。',
};

export const SKIP_REASONS = {
  unsupportedType: 'この種類（Steam など）には対応していません。',
  unsupportedAlgorithm: 'この方式（MD5 など）には対応していません。',
  unsupportedDigits: '桁数が 6〜8 桁の範囲外です。',
  unsupportedPeriod: '更新間隔が 1〜86400 秒の範囲外です。',
  invalidSecret: '鍵が空か、短すぎるか、読めない形です。',
};

export const SKIP_DEFAULT = '取り込めませんでした。';
