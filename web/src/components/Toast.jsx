import { useEffect, useState } from 'react';
import Icon from './Icon.jsx';
import { useStore } from '../store/index.js';

const SHOWN_MS = { ok: 2200, error: 4200 };

// Every new message (by its time) shows for its full time, even with the same text. A name the
// message begins with ends in an ellipsis when the pill has no room for it, so the rest of the
// sentence stays in sight; any other text wraps inside the pill.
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
          {toast.lead && toast.text.startsWith(toast.lead) ? (
            <span className="toast-text split">
              <span className="toast-lead">{toast.lead}</span>
              <span className="toast-rest">{toast.text.slice(toast.lead.length)}</span>
            </span>
          ) : (
            <span className="toast-text">{toast.text}</span>
          )}
        </div>
      )}
    </div>
  );
}
