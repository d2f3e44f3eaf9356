// Texts of the quick-access panel.

export const Q = {
  setup: 'Zentoka の設定を済ませると、ここからコードを探せます。',
  openMain: 'Zentoka を開く',
  searchPlaceholder: 'コードを探す',
  notFound: '見つかりません',
  noAccounts: 'まだアカウントがありません',
  noKey: '鍵なし',
  copied: 'コピーしました',
  favorite: 'お気に入り',
  footCopyKey: '↩',
  footCopy: ' コピー',
  footOpenKeys: ['⌘', '↩'],
  footOpen: ' 本体で開く',
  footCloseKey: 'esc',
  footClose: ' 閉じる',
};
