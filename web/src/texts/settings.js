// Texts of the settings sheet and the hot-key recorder.
import { hotkeyKeys } from '../rules/keyNames.js';

export const S = {
  title: '設定',
  tabs: [
    ['general', '一般'],
    ['security', 'セキュリティ'],
    ['backup', 'バックアップ'],
    ['data', 'データ'],
  ],

  quickTitle: 'クイックアクセス',
  quickText: 'どのアプリを使っていても、このキーで画面の左の縁からパネルが出ます。Return でコードをコピーします。',
  quickTaken: 'このキーはほかのアプリが使っているため、登録できませんでした。別のキーにしてください。',
  standard: '標準に戻す',
  fieldLabelPrefix: 'クイックアクセスのキー ',
  fieldLabelSuffix: '。押すと変更できます',
  recordingLabel: '新しいキーを押してください。esc でやめます',
  pressKey: 'キーを押す',
  recordingHint: hotkeyKeys('⌘・⌃・⌥ のどれかと一緒に押してください。esc でやめます。'),

  hideTitle: 'コードを隠す',
  hideText: '画面共有や人前で使うときに。コピーはそのままできます。',
  versionTitle: 'バージョン',
  versionText: '広告・トラッキングはありません。通信するのは、バックアップを使うときだけです。',

  methodTouchId: 'Touch ID',
  methodPassword: 'ログインパスワード',
  lockSuffix: 'でロック',
  lockText: 'スリープ・画面ロック・ユーザの切り替えでもすぐロックします。入り切りには本人確認が要ります。',
  lockCannot: 'この Mac にログインパスワードが無いため使えません。',
  autoLockTitle: '自動でロック',
  autoLockText: 'ほかのアプリに切り替えてからの時間です。',
  clipboardTitle: 'コピーしたコードを消す',
  clipboardText:
    'コードが切れて少し経ったときも消します。ロック・終了時にも消し、ほかにコピーしたものには触れません。クリップボード管理アプリとユニバーサルクリップボードには渡りません。',

  placeTitle: '保存場所',
  placeText:
    '鍵は Mac のキーチェーンに、名前やメモはこの Mac の中に保存します。バックアップを使うときだけ、暗号化したものを預けます。',
  placeValue: 'この Mac',
  eraseTitle: 'すべてのデータを削除',
  eraseText:
    'この Mac のすべてのアカウントと鍵を消し、バックアップのサインインもやめます（預けたバックアップは残ります）。元に戻せません。各サービスに別の方法でログインできることを確かめてから行ってください。',
  eraseButton: '削除…',
  cancel: 'やめる',
  eraseConfirm: '削除する',
  erased: 'すべてのアカウントと鍵を削除しました',
};

// Option lists: the value sent with set_setting and its label.
export const AUTO_LOCK_OPTIONS = [
  [0, 'ほかのアプリに切り替えたらすぐ'],
  [60, '1 分後'],
  [300, '5 分後'],
  [900, '15 分後'],
  [3600, '1 時間後'],
];

export const CLIPBOARD_OPTIONS = [
  [30, '30 秒後'],
  [60, '1 分後'],
  [120, '2 分後'],
  [300, '5 分後'],
];
