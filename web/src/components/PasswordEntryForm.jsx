import { useState } from 'react';
import { B } from '../texts/backup.js';

// The restore password of an existing backup.
export default function PasswordEntryForm({ busy, onSubmit }) {
  const [password, setPassword] = useState('');
  const blocked = busy || password === '';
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
        autoComplete="current-password"
        placeholder={B.entryPlaceholder}
        aria-label={B.entryPlaceholder}
        value={password}
        onChange={(e) => setPassword(e.target.value)}
      />
      <p className="form-note">{B.entryNote}</p>
      <div className="form-buttons">
        <button type="submit" className="button primary" disabled={blocked}>
          {busy ? B.opening : B.restore}
        </button>
      </div>
    </form>
  );
}
