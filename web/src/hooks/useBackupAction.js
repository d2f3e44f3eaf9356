import { useCallback, useState } from 'react';
import { errorMessage, errorText } from '../rules/errors.js';

// The one way a backup panel runs a command: mark it busy and clear the message, run it,
// its follow-up on success, the mapped message on failure (a cancelled Apple sign-in
// shows nothing), then clear busy and read the backup's state again.
export function useBackupAction({ reread, mounted }) {
  const [busy, setBusy] = useState(null);
  const [message, setMessage] = useState('');

  const run = useCallback(
    async (name, command, onSuccess) => {
      setBusy(name);
      setMessage('');
      let ok = false;
      try {
        const answer = await command();
        ok = true;
        if (mounted.current) await onSuccess?.(answer);
      } catch (error) {
        if (mounted.current && errorText(error) !== 'appleCancelled') setMessage(errorMessage(error));
      }
      if (mounted.current) setBusy(null);
      await reread();
      return ok;
    },
    [reread, mounted],
  );

  return { busy, message, setMessage, run };
}
