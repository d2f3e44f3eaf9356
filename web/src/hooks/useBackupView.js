import { useCallback, useEffect, useRef, useState } from 'react';
import { client } from '../client.js';

// A live view of the backup's state for one panel: read on mount and on every
// `backup-changed` while mounted; an answer after unmount is dropped, a failure ignored.
export function useBackupView() {
  const [view, setView] = useState(null);
  const mounted = useRef(false);

  const reread = useCallback(async () => {
    try {
      const next = await client.backupState();
      if (mounted.current) setView(next);
    } catch {
      // Keep what is shown.
    }
  }, []);

  useEffect(() => {
    mounted.current = true;
    reread();
    const stop = client.listen('backup-changed', () => reread());
    return () => {
      mounted.current = false;
      stop();
    };
  }, [reread]);

  const show = useCallback((next) => {
    if (mounted.current && next) setView(next);
  }, []);

  return { view, show, reread, mounted };
}
