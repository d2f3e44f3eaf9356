import { useEffect, useState } from 'react';
import Icon from './Icon.jsx';
import { useStore } from '../store/index.js';

const SHOWN_MS = { ok: 2200, error: 4200 };

// Every new message (by its time) shows for its full time, even with the same text.
export default function Toast() {
  const toast = useStore((s) => s.toast);
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    if (!toast) return undefined;
    setVisible(true);
    const timer = setTimeout(() => setVisible(false), SHOWN_MS[toast.tone] ?? SHOWN_MS.ok);
    return () => clearTimeout(timer);
  }, [toast]);

  return (
    <div className="toast-slot" role="status" aria-live="polite">
      {toast && (
        <div key={toast.at} className={`toast ${toast.tone}${visible ? ' shown' : ''}`}>
          <Icon name={toast.tone === 'error' ? 'close' : 'check'} size={15} />
          <span>{toast.text}</span>
        </div>
      )}
    </div>
  );
}
