import { useEffect } from 'react';
import Sidebar from './Sidebar.jsx';
import ListPane from './ListPane.jsx';
import DetailPane from './DetailPane.jsx';
import SheetHost from './SheetHost.jsx';
import Toast from './Toast.jsx';
import { appStore } from '../store/index.js';
import { client } from '../client.js';
import { isCommand, isLockCombo } from '../keys.js';

// The unlocked main window: three columns, the open sheet and the toast.
export default function Shell({ revealing = false }) {
  useEffect(() => {
    const onKey = (e) => {
      if (isLockCombo(e)) {
        e.preventDefault();
        appStore.run(client.lock());
        return;
      }
      if (!isCommand(e) || appStore.getState().sheet) return;
      const key = e.key.toLowerCase();
      if (key === 'n') {
        e.preventDefault();
        appStore.open(e.shiftKey ? { kind: 'add', start: 'screen' } : { kind: 'add' });
      } else if (key === ',' && !e.shiftKey) {
        e.preventDefault();
        appStore.open({ kind: 'settings' });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div className={`shell${revealing ? ' revealing' : ''}`}>
      <Sidebar />
      <ListPane />
      <DetailPane />
      <SheetHost />
      <Toast />
    </div>
  );
}
