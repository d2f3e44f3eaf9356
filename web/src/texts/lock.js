// Texts of the lock screen (full window and the quick panel's compact form).

export const L = {
  locked: 'Zentoka はロックされています',
  unlocked: 'ロックを解除しました',
  touchId: 'Touch ID でロック解除',
  password: 'パスワードでロック解除',
  busy: '確認しています…',
  returnHint: 'Return キーでも解除できます',
};
