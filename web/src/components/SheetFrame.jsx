import { useEffect, useId } from 'react';
import Icon from './Icon.jsx';
import { appStore } from '../store/index.js';
import { isImeKey } from '../keys.js';
import { W } from '../texts/widgets.js';

// The frame of every sheet: a modal dialog over a dimmed backdrop, closed by Escape or
// a press on the backdrop itself. `label`: the title as one text, for a title drawn in parts.
export default function SheetFrame({ title, label, width = 520, className = '', footer, children }) {
  const titleId = useId();
  useEffect(() => {
    const onKey = (e) => {
      if (e.key === 'Escape' && !isImeKey(e)) appStore.open(null);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) appStore.open(null);
      }}
    >
      <div
        className={`sheet${className ? ` ${className}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        style={{ width: `min(${width}px, calc(100vw - 48px))` }}
      >
        <header className="sheet-header">
          <h2 id={titleId} aria-label={label}>
            {title}
          </h2>
          <button
            type="button"
            className="icon-button"
            title={W.close}
            aria-label={W.close}
            onClick={() => appStore.open(null)}
          >
            <Icon name="close" size={16} />
          </button>
        </header>
        <div className="sheet-body">{children}</div>
        {footer && <footer className="sheet-footer">{footer}</footer>}
      </div>
    </div>
  );
}
