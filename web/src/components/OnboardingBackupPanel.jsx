import { useEffect } from 'react';
import AppleSignInButton from './AppleSignInButton.jsx';
import PasswordCreateForm from './PasswordCreateForm.jsx';
import PasswordEntryForm from './PasswordEntryForm.jsx';
import CheckNote from './CheckNote.jsx';
import { client } from '../client.js';
import { useBackupView } from '../hooks/useBackupView.js';
import { useBackupAction } from '../hooks/useBackupAction.js';
import { B } from '../texts/backup.js';

// The onboarding's backup step: the settings panel's actions, without toasts; it tells
// the onboarding whether the backup is ready.
export default function OnboardingBackupPanel({ onReady }) {
  const live = useBackupView();
  const { busy, message, run } = useBackupAction(live);
  const phase = live.view?.phase;

  useEffect(() => {
    onReady(phase === 'ready');
  }, [phase, onReady]);

  if (!live.view) return null;
  return (
    <div className="backup-panel">
      {phase === 'signedOut' && (
        <>
          <AppleSignInButton busy={busy === 'signIn'} onClick={() => run('signIn', client.backupSignIn)} />
          <p className="panel-note">{B.onboardingNoNameNote}</p>
        </>
      )}
      {phase === 'needsPassword' && (
        <PasswordCreateForm
          label={B.startBackup}
          busy={busy === 'create'}
          onSubmit={(password) => run('create', () => client.backupCreatePassword(password))}
        />
      )}
      {phase === 'needsUnlock' && (
        <>
          <p className="panel-note">{B.onboardingExists}</p>
          <PasswordEntryForm
            busy={busy === 'unlock'}
            onSubmit={(password) => run('unlock', () => client.backupUnlock(password))}
          />
        </>
      )}
      {phase === 'ready' && <CheckNote>{B.backupOn}</CheckNote>}
      {message && (
        <div className="error-box" role="alert">
          {message}
        </div>
      )}
    </div>
  );
}
