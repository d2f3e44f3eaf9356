import { B } from '../texts/backup.js';

// A button that turns into "やめる" and a confirming button in place.
export default function InlineConfirm({ open, onOpen, onCancel, onConfirm, label, confirmLabel, busyLabel, busy, disabled, danger }) {
  if (!open) {
    return (
      <button type="button" className={`button${danger ? ' subtle-danger' : ''}`} disabled={disabled} onClick={onOpen}>
        {label}
      </button>
    );
  }
  return (
    <span className="inline-confirm">
      <button type="button" className="button" onClick={onCancel}>
        {B.cancel}
      </button>
      <button type="button" className={`button${danger ? ' danger' : ' primary'}`} disabled={disabled} onClick={onConfirm}>
        {busy && busyLabel ? busyLabel : confirmLabel}
      </button>
    </span>
  );
}
