import AppleSignInButton from './AppleSignInButton.jsx';
import PasswordEntryForm from './PasswordEntryForm.jsx';
import CheckNote from './CheckNote.jsx';
import { appStore } from '../store/index.js';
import { client } from '../client.js';
import { useBackupView } from '../hooks/useBackupView.js';
import { useBackupAction } from '../hooks/useBackupAction.js';
import { restoreSummary } from '../rules/backup.js';
import { B } from '../texts/backup.js';

// The returning route's restore step. `restored` is the onboarding's record of what was
// restored; `onRestored` reports a new one.
export default function RestorePanel({ restored, onRestored }) {
  const live = useBackupView();
  const { busy, message, run } = useBackupAction(live);
  const phase = live.view?.phase;

  let body = null;
  if (restored) {
    body = <CheckNote>{restoreSummary(restored)}</CheckNote>;
  } else if (phase === 'signedOut') {
    body = (
      <>
        <AppleSignInButton
          busy={busy === 'signIn'}
          onClick={() => run('signIn', client.backupSignIn, (view) => live.show(view))}
        />
        <p className="panel-note">{B.restoreSignInNote}</p>
      </>
    );
  } else if (phase === 'needsPassword') {
    body = (
      <>
        <p className="panel-note">{B.restoreNone}</p>
        <button
          type="button"
          className="button"
          disabled={busy !== null}
          onClick={() => run('signOut', client.backupSignOut, (view) => live.show(view))}
        >
          {B.tryAnother}
        </button>
      </>
    );
  } else if (phase === 'ready') {
    body = <CheckNote>{B.backupOn}</CheckNote>;
  } else if (phase === 'needsUnlock') {
    body = (
      <PasswordEntryForm
        busy={busy === 'unlock'}
        onSubmit={(password) =>
          run(
            'unlock',
            () => client.backupUnlock(password),
            (result) => {
              onRestored(result ?? { added: 0, alreadyHere: 0, updated: 0 });
              appStore.refreshVault();
            },
          )
        }
      />
    );
  }

  if (!live.view && !restored) return null;
  return (
    <div className="backup-panel">
      {body}
      {message && (
        <div className="error-box" role="alert">
          {message}
        </div>
      )}
    </div>
  );
}
