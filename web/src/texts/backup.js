// Texts of the backup panels (settings tab, onboarding backup and restore steps).

export const B = {
  signIn: 'Apple でサインイン',
  signingIn: 'Apple で確かめています…',

  newPlaceholder: '復元用パスワード（10 文字以上）',
  repeatPlaceholder: 'もう一度',
  mismatch: '2 つのパスワードが違います。',
  keepNote: '忘れると、誰にも復元できません。パスワード管理アプリなど、この Mac の外にも控えてください。',
  cancel: 'やめる',
  sealing: '封をしています…',
  entryPlaceholder: '復元用パスワード',
  entryNote: 'iPhone などで、バックアップを始めたときに決めたパスワードです。',
  restore: '復元する',
  opening: '開いています…',

  never: 'まだありません',
  restoreEmpty: 'バックアップにアカウントはありませんでした。',
  restoreAllHereSuffix: ' 件はもうこの Mac にあったので、そのままにしました。',
  restoreAddedSuffix: ' 件のアカウントを戻しました。',
  restoreSomeHereSuffix: ' 件はもうあったので、そのままにしました。',

  leadTitle: '機種変更・買い替えに備える',
  leadBody:
    'Apple でサインインして、アカウントと鍵を復元用パスワードで暗号化して預けます。暗号化はこの Mac の中で行い、パスワードも鍵もサーバーには送りません。',
  noNameNote: '名前とメールアドレスは求めません。',
  choosePassword: '復元用パスワードを決める',
  startBackup: 'バックアップを始める',
  startedToast: 'バックアップを始めました',
  existsTitle: 'バックアップがあります',
  existsBody:
    '復元用パスワードを入れると、バックアップのアカウントをこの Mac に足して、そのあとは自動でバックアップします。この Mac のアカウントは消しません。',
  lastTitle: '最後のバックアップ',
  lastBody: 'アカウントを追加・編集すると、数秒後に自動で送ります。',
  nowTitle: '今すぐバックアップ',
  nowButton: 'バックアップ',
  sending: '送っています…',
  doneToast: 'バックアップしました',
  changeTitle: '復元用パスワードを変える',
  changeBody: 'ほかの端末では、次に開くときに新しいパスワードを聞かれます。',
  changeButton: '変える…',
  changeSubmit: '変える',
  changedToast: '復元用パスワードを変えました',
  signOutTitle: 'この Mac でサインアウト',
  signOutBody: 'この Mac からは送らなくなります。預けたバックアップは残ります。',
  signOutButton: 'サインアウト…',
  signOutConfirm: 'サインアウト',
  deleteTitle: 'バックアップとサインインを削除',
  deleteBody:
    '預けたバックアップを置き場から消し、iPhone を含むすべての端末でサインインが切れます。この Mac のアカウントは消えません。Apple にもう一度確かめます。',
  deleteButton: '削除…',
  deleteConfirm: '削除する',
  deleting: '削除しています…',
  deletedToast: 'バックアップを削除しました',

  onboardingNoNameNote: '名前とメールアドレスは求めません。あとから設定でも始められます。',
  onboardingExists: 'この Apple アカウントには、もうバックアップがあります。そのときの復元用パスワードを入れてください。',
  backupOn: 'バックアップはオンです。',

  restoreSignInNote: '前の iPhone や Mac で使っていた Apple アカウントでサインインします。',
  restoreNone: 'この Apple アカウントには、バックアップがありません。',
  tryAnother: 'ほかの Apple アカウントで試す',
};
