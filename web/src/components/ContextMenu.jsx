import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import Icon from './Icon.jsx';
import { isImeKey } from '../keys.js';

const EDGE = 8;

// A menu at a point: items of { label, tail, icon, disabled, danger, separator, action }; a long
// label ends in an ellipsis, before its `tail` (the words after a name) when it has one. It is drawn
// in a layer of its own on the document body, so that the box of whatever opened it (a clipped
// hero, a scrolled list) neither moves nor cuts it; presses inside it are kept from the views
// it was opened from, which would otherwise see them through the React tree.
export default function ContextMenu({ x, y, items, onClose }) {
  const ref = useRef(null);
  const [pos, setPos] = useState({ left: x, top: y });

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const { width, height } = el.getBoundingClientRect();
    const left = Math.max(EDGE, Math.min(x, window.innerWidth - EDGE - width));
    const top = Math.max(EDGE, Math.min(y, window.innerHeight - EDGE - height));
    setPos({ left, top });
  }, [x, y]);

  useEffect(() => {
    const onDown = (e) => {
      if (!ref.current?.contains(e.target)) onClose();
    };
    const onKey = (e) => {
      if (e.key === 'Escape' && !isImeKey(e)) {
        e.stopPropagation();
        onClose();
      }
    };
    const onBlur = () => onClose();
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [onClose]);

  const keep = (e) => e.stopPropagation();
  return createPortal(
    <div
      ref={ref}
      className="menu"
      role="menu"
      style={{ left: pos.left, top: pos.top }}
      onMouseDown={keep}
      onClick={keep}
      onDoubleClick={keep}
      onContextMenu={keep}
    >
      {items.map((item, i) => (
        <div key={i} className="menu-entry">
          {item.separator && <div className="menu-separator" role="separator" />}
          <button
            type="button"
            role="menuitem"
            className={`menu-item${item.danger ? ' danger' : ''}`}
            disabled={item.disabled}
            aria-label={item.tail ? item.label : undefined}
            onClick={() => {
              onClose();
              item.action();
            }}
          >
            {item.icon ? <Icon name={item.icon} size={15} /> : <span className="menu-icon-space" />}
            {item.tail && item.label.endsWith(item.tail) ? (
              <span className="menu-label split">
                <span className="menu-label-lead">{item.label.slice(0, -item.tail.length)}</span>
                <span className="menu-label-tail">{item.tail}</span>
              </span>
            ) : (
              <span className="menu-label">{item.label}</span>
            )}
          </button>
        </div>
      ))}
    </div>,
    document.body,
  );
}
