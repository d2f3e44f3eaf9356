// Texts of the shared widgets.

export const W = {
  close: '閉じる（esc）',
  remaining: '残り時間',
  remainingPrefix: 'あと ',
  remainingSuffix: ' 秒',
};
