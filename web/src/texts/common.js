// Texts shared by every view: display-name fallbacks and messages of the store.

export const UNNAMED = '名前なし';
export const COPIED_SUFFIX = 'のコードをコピーしました';
