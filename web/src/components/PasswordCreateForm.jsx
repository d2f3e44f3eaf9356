import { useState } from 'react';
import { passwordMismatch, passwordTooShort } from '../rules/backup.js';
import { B } from '../texts/backup.js';

// A new restore password, typed twice. `onCancel` adds the cancel button.
export default function PasswordCreateForm({ label, busy, onSubmit, onCancel }) {
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const short = passwordTooShort(password);
  const mismatch = passwordMismatch(password, repeat);
  const blocked = busy || short || password !== repeat;

  return (
    <form
      className="password-form"
      onSubmit={(e) => {
        e.preventDefault();
        if (!blocked) onSubmit(password);
      }}
    >
      <input
        className="input"
        type="password"
        autoFocus
        autoComplete="new-password"
        placeholder={B.newPlaceholder}
        aria-label={B.newPlaceholder}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <input
        className="input"
        type="password"
        autoComplete="new-password"
        placeholder={B.repeatPlaceholder}
        aria-label={B.repeatPlaceholder}
        value={repeat}
        onChange={(e) => setRepeat(e.target.value)}
      />
      <p className={`form-note${mismatch ? ' warn' : ''}`}>{mismatch ? B.mismatch : B.keepNote}</p>
      <div className="form-buttons">
        {onCancel && (
          <button type="button" className="button" onClick={onCancel}>
            {B.cancel}
          </button>
        )}
        <button type="submit" className="button primary" disabled={blocked}>
          {busy ? B.sealing : label}
        </button>
      </div>
    </form>
  );
}
