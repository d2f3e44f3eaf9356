// Texts of the main window: sidebar, list pane and detail pane.
import { windowKeys } from '../rules/keyNames.js';

export const ORDER_LABELS = {
  manual: '追加した順',
  name: '名前順',
  recent: '最近使った順',
};

export const ORDERS = ['manual', 'name', 'recent'];

export const T = {
  productName: 'Zentoka',
  vaultCountPrefix: 'この Mac・',
  vaultCountSuffix: ' 件',
  filterAll: 'すべてのアカウント',
  filterFavorites: 'お気に入り',
  filterRecent: '最近使った',
  groupsHeading: 'グループ',
  addGroup: 'グループを追加',
  groupRename: '名前と色を変更…',
  groupDelete: 'グループを削除',
  groupFallbackTitle: 'グループ',
  quickHint: 'どこからでも検索',
  settings: windowKeys('設定（⌘,）'),
  lockNow: windowKeys('今すぐロック（⌃⌘L）'),

  searchPlaceholder: 'アカウントを検索',
  searchKey: windowKeys('⌘F'),
  addAccount: windowKeys('アカウントを追加（⌘N）'),
  rowTitle: 'ダブルクリックでコードをコピー',
  noKeyBadge: '鍵なし',
  noKeyBadgeTitle: 'キーチェーンに鍵が見つかりません',
  notFoundOpen: '「',
  notFoundClose: '」は見つかりません',
  notFoundHint: 'サービス名・アカウント名・ウェブサイト・メモから探します。',
  noAccounts: 'まだアカウントがありません',
  noAccountsHint: '右上の ＋ から、サービスの QR コードを読み取って追加します。',
  emptyHere: 'ここにはまだありません',
  emptyFavorites: 'アカウントの ☆ を押すと、ここに集まります。',
  emptyRecent: 'コードをコピーしたアカウントが並びます。',
  emptyOther: '右クリックの「グループへ移動」で入れられます。',

  menuCopy: 'コードをコピー',
  menuUnfavorite: 'お気に入りから外す',
  menuFavorite: 'お気に入りに追加',
  menuEdit: '編集…',
  menuGroupOpen: '「',
  menuGroupLeave: '」から外す',
  menuGroupMove: '」へ移動',
  menuDelete: '削除…',
  menuShowKey: 'セットアップキーを表示…',

  firstTitle: '最初のアカウントを追加しましょう',
  firstBody:
    'サービスの設定画面に出る QR コードを、画面のまま読み取れます。コードはこの Mac の中で作られ、オフラインでも使えます。',
  firstButton: 'アカウントを追加',
  chooseTitle: 'アカウントを選んでください',
  chooseBody: 'コードと詳細がここに出ます。一覧をダブルクリックするとすぐコピーできます。',

  heroEdit: windowKeys('編集（⌘E）'),
  heroMore: 'その他',

  missingKeyTitle: 'キーチェーンに鍵が見つかりません',
  missingKeyBody:
    'このアカウントのコードは作れません。サービス側で 2 段階認証を設定し直し、もう一度追加してください。',
  codeLabel: 'ワンタイムコード',
  holdToShow: '押している間だけ表示',
  codeButtonTitle: windowKeys('クリックでコピー（⌘C）'),
  copy: 'コピー',
  copied: 'コピーしました',
  leftPrefix: 'あと ',
  leftSuffix: ' 秒',
  nextCode: '次のコード ',
  counterNote: 'カウンター方式：ログインに使ったら次のコードを作ります。',
  nextHotp: '次のコードを作る',

  fieldWebsite: 'ウェブサイト',
  unset: '未設定',
  fieldMethod: '方式',
  fieldLastUsed: '最後にコピーした日時',
  fieldCreated: '追加した日時',
  neverUsed: 'まだ使っていません',
  fieldNote: 'メモ',
  noNote: 'メモはありません',
  setupKey: 'セットアップキー',
  // The check the machine makes: Touch ID where there is a reader, else the login password.
  setupKeyHintTouchId: '見るたびに Touch ID で確認します',
  setupKeyHintPassword: '見るたびにログインパスワードで確認します',

  totpPrefix: '時間ベース（TOTP）・',
  hotpPrefix: 'カウンター（HOTP）・',
  dot: '・',
  digitsSuffix: ' 桁・',
  periodSuffix: ' 秒ごと',
  counterPrefix: 'カウンター ',
};
