import { useState } from 'react';
import { A } from '../texts/add.js';

export default function AddPaste({ sheet }) {
  const [text, setText] = useState('');
  return (
    <div className="add-paste">
      <textarea
        className="input mono"
        rows={4}
        autoFocus
        spellCheck={false}
        aria-label={A.pasteLabel}
        placeholder={A.pastePlaceholder}
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="form-buttons">
        <button
          type="button"
          className="button primary"
          disabled={sheet.busy || text.trim() === ''}
          onClick={() => sheet.parseText(text)}
        >
          {A.read}
        </button>
      </div>
    </div>
  );
}
