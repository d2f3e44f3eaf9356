import { useState } from 'react';
import FormRow from './FormRow.jsx';
import { viewSourceName } from '../rules/addSheet.js';
import { A } from '../texts/add.js';

export default function AddPassword({ sheet }) {
  const [password, setPassword] = useState('');
  const { request } = sheet;
  const blocked = sheet.busy || password === '';
  return (
    <form
      onSubmit={(e) => {
        e.preventDefault();
        if (!blocked && request) sheet.importBytes(request.name, request.bytes, password);
      }}
    >
      <p className="add-lead">
        {A.passwordOpen}
        {request?.name}
        {A.passwordMiddle}
        {viewSourceName(request?.format)}
        {A.passwordClose}
      </p>
      <FormRow label={A.password}>
        {(id) => (
          <input
            id={id}
            className="input"
            type="password"
            autoFocus
            autoComplete="off"
            spellCheck={false}
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        )}
      </FormRow>
      <div className="form-buttons">
        <button type="submit" className="button primary" disabled={blocked}>
          {sheet.reading ? A.opening : A.open}
        </button>
      </div>
    </form>
  );
}
