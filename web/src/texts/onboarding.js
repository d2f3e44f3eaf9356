// Texts of the onboarding screens.

export const O = {
  back: '戻る',
  welcome: 'Zentoka へようこそ',
  welcomeBody: 'はじめて使う方も、買い替えや機種変更で戻ってきた方も、ここから始めます。',
  newTitle: 'はじめての方',
  newDetail: 'Zentoka をはじめから設定します。',
  returningTitle: 'おかえりなさい',
  returningDetail: '前の iPhone や Mac で使っていた方は、アカウントを引き継げます。',

  introTitle: 'はじめまして',
  introBody: '2 段階認証のコードを、この Mac の中でオフラインで作ります。鍵は Mac のキーチェーンに保管します。',
  introScan: 'サービスの QR は、画面に出したまま読み取れます',
  introQuickSuffix: ' で、どのアプリからでもコードを探してコピー',
  introClear: 'コピーしたコードは、時間が経つと自動で消えます',
  next: '次へ',

  backupTitle: '次の Mac・iPhone に備えておく',
  backupBody:
    'Apple でサインインして、アカウントと鍵を復元用パスワードで暗号化して預けます。買い替えや機種変更のとき、同じ Apple アカウントとパスワードで戻せます。',
  later: 'あとで',

  restoreTitle: 'おかえりなさい',
  restoreBody: '前の iPhone や Mac で預けたバックアップから、アカウントと鍵を戻します。',
  skip: 'スキップ',

  lockTitle: 'Zentoka を守る',
  lockBody: 'Mac を開いたままにしても、コードを人に見られないようにします。',
  lockTouchId: 'Touch ID でロック',
  lockPassword: 'パスワードでロック',
  lockCan: 'Zentoka に戻ったとき、コードを見せる前に本人か確かめます。',
  lockCannot: 'この Mac にログインパスワードが無いため使えません。',
  start: 'はじめる',
  footNote: 'あとから設定でいつでも変えられます。',
};
