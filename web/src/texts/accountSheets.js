// Texts of the edit, delete, setup-key and group sheets: one table per sheet.

export const E = {
  title: 'アカウントを編集',
  choosePicture: '画像を選ぶ…',
  chooseSymbol: 'アイコンの一覧から選ぶ',
  clearIcon: '頭文字に戻す',
  close: '閉じる',
  color: '色',
  symbols: 'アイコン',
  service: 'サービス',
  account: 'アカウント',
  website: 'ウェブサイト',
  websitePlaceholder: 'example.com',
  group: 'グループ',
  noGroup: 'なし',
  note: 'メモ',
  notePlaceholder: '復旧コードの保管場所など（鍵は書かないでください）',
  cancel: 'キャンセル',
  save: '保存',
  saved: '変更を保存しました',
};

export const D = {
  titleOpen: '「',
  titleClose: '」を削除しますか？',
  body: '鍵もキーチェーンから消え、元に戻せません。削除する前に、サービス側で 2 段階認証を外すか、別の方法でログインできることを確かめてください。',
  cancel: 'キャンセル',
  delete: '削除',
  deleted: 'アカウントを削除しました',
};

export const K = {
  title: 'セットアップキー',
  bodySuffix:
    ' のキーです。別の認証アプリへ移すときに入力します。人に見せたり、メモやスクリーンショットに残したりしないでください。',
  showLink: 'otpauth:// の形で見る',
  close: '閉じる',
};

export const G = {
  editTitle: 'グループを編集',
  newTitle: '新しいグループ',
  name: '名前',
  namePlaceholder: '例：家族',
  color: '色',
  cancel: 'キャンセル',
  save: '保存',
  create: '作成',
};
