import { useState } from 'react';
import AppleSignInButton from './AppleSignInButton.jsx';
import PasswordCreateForm from './PasswordCreateForm.jsx';
import PasswordEntryForm from './PasswordEntryForm.jsx';
import SettingsRow from './SettingsRow.jsx';
import InlineConfirm from './InlineConfirm.jsx';
import { appStore } from '../store/index.js';
import { client } from '../client.js';
import { useBackupView } from '../hooks/useBackupView.js';
import { useBackupAction } from '../hooks/useBackupAction.js';
import { lastBackupText, restoreSummary } from '../rules/backup.js';
import { errorMessage } from '../rules/errors.js';
import { B } from '../texts/backup.js';

// The settings sheet's backup tab.
export default function SettingsBackupPanel() {
  const live = useBackupView();
  const { busy, message, run } = useBackupAction(live);
  const [changing, setChanging] = useState(false);
  const [confirm, setConfirm] = useState(null);
  const view = live.view;
  if (!view) return null;
  const { phase } = view;
  const any = busy !== null;

  return (
    <div className="settings-rows backup-settings">
      <SettingsRow title={B.leadTitle} text={B.leadBody} />
      {phase === 'signedOut' && (
        <SettingsRow
          title={<AppleSignInButton busy={busy === 'signIn'} onClick={() => run('signIn', client.backupSignIn)} />}
          text={B.noNameNote}
        />
      )}
      {phase === 'needsPassword' && (
        <SettingsRow
          title={B.choosePassword}
          below={
            <PasswordCreateForm
              label={B.startBackup}
              busy={busy === 'create'}
              onSubmit={(password) =>
                run('create', () => client.backupCreatePassword(password), () => appStore.notify(B.startedToast))
              }
            />
          }
        />
      )}
      {phase === 'needsUnlock' && (
        <SettingsRow
          title={B.existsTitle}
          text={B.existsBody}
          below={
            <PasswordEntryForm
              busy={busy === 'unlock'}
              onSubmit={(password) =>
                run(
                  'unlock',
                  () => client.backupUnlock(password),
                  (result) => {
                    appStore.notify(restoreSummary(result));
                    appStore.refreshVault();
                  },
                )
              }
            />
          }
        />
      )}
      {phase === 'ready' && (
        <>
          <SettingsRow title={B.lastTitle} text={B.lastBody}>
            <span className="settings-value">{lastBackupText(view.lastBackup)}</span>
          </SettingsRow>
          <SettingsRow title={B.nowTitle}>
            <button
              type="button"
              className="button"
              disabled={any}
              onClick={() => run('now', client.backupNow, () => appStore.notify(B.doneToast))}
            >
              {busy === 'now' ? B.sending : B.nowButton}
            </button>
          </SettingsRow>
          <SettingsRow
            title={B.changeTitle}
            text={changing ? null : B.changeBody}
            below={
              changing && (
                <PasswordCreateForm
                  label={B.changeSubmit}
                  busy={busy === 'change'}
                  onCancel={() => setChanging(false)}
                  onSubmit={(password) =>
                    run(
                      'change',
                      () => client.backupChangePassword(password),
                      () => {
                        setChanging(false);
                        appStore.notify(B.changedToast);
                      },
                    )
                  }
                />
              )
            }
          >
            {!changing && (
              <button type="button" className="button" disabled={any} onClick={() => setChanging(true)}>
                {B.changeButton}
              </button>
            )}
          </SettingsRow>
        </>
      )}
      {phase !== 'signedOut' && (
        <>
          <SettingsRow title={B.signOutTitle} text={B.signOutBody}>
            <InlineConfirm
              open={confirm === 'signOut'}
              onOpen={() => setConfirm('signOut')}
              onCancel={() => setConfirm(null)}
              onConfirm={() => run('signOut', client.backupSignOut, () => setConfirm(null))}
              label={B.signOutButton}
              confirmLabel={B.signOutConfirm}
              disabled={any}
            />
          </SettingsRow>
          <SettingsRow title={B.deleteTitle} text={B.deleteBody}>
            <InlineConfirm
              danger
              open={confirm === 'delete'}
              onOpen={() => setConfirm('delete')}
              onCancel={() => setConfirm(null)}
              onConfirm={() =>
                run('delete', client.backupDelete, () => {
                  setConfirm(null);
                  appStore.notify(B.deletedToast);
                })
              }
              label={B.deleteButton}
              confirmLabel={B.deleteConfirm}
              busyLabel={B.deleting}
              busy={busy === 'delete'}
              disabled={any}
            />
          </SettingsRow>
        </>
      )}
      {(message || view.message) && (
        <div className="error-box" role="alert">
          {message || errorMessage(view.message)}
        </div>
      )}
    </div>
  );
}
