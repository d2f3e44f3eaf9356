// The app state of an onboarded, unlocked app with the lock on, as the state command answers it.
export const APP_STATE = Object.freeze({
  onboarded: true,
  locked: false,
  lockEnabled: true,
  canAuthenticate: true,
  biometry: 'none',
  autoLock: 300,
  clipboardSeconds: 60,
  hideCodes: false,
  shortcutOk: true,
  shortcut: 'shift+super+Space',
  version: '1.2.6',
});
