// Texts of the quick-access panel.
import { windowKeyCaps, windowKeys } from '../rules/keyNames.js';

export const Q = {
  setup: 'Zentoka の設定を済ませると、ここからコードを探せます。',
  openMain: 'Zentoka を開く',
  searchPlaceholder: 'コードを探す',
  notFound: '見つかりません',
  noAccounts: 'まだアカウントがありません',
  noKey: '鍵なし',
  copied: 'コピーしました',
  favorite: 'お気に入り',
  footCopyKey: windowKeys('↩'),
  footCopy: ' コピー',
  footOpenKeys: windowKeyCaps('⌘↩'),
  footOpen: ' 本体で開く',
  footCloseKey: 'esc',
  footClose: ' 閉じる',
};
