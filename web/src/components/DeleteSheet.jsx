import { useState } from 'react';
import SheetFrame from './SheetFrame.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { displayTitle } from '../rules/display.js';
import { errorMessage } from '../rules/errors.js';
import { D } from '../texts/accountSheets.js';

export default function DeleteSheet({ sheet }) {
  const account = useStore((s) => s.accounts.find((a) => a.id === sheet.id) ?? null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  if (!account) return null;

  const remove = async () => {
    setBusy(true);
    setError('');
    try {
      await client.deleteAccount(account.id);
    } catch (e) {
      setError(errorMessage(e));
      setBusy(false);
      return;
    }
    appStore.notify(D.deleted);
    appStore.open(null);
  };

  return (
    <SheetFrame
      title={
        // A long name ends in an ellipsis; the question after it always shows whole.
        <span className="title-split">
          <span className="title-name">
            {D.titleOpen}
            {displayTitle(account)}
          </span>
          <span className="title-end">{D.titleClose}</span>
        </span>
      }
      label={`${D.titleOpen}${displayTitle(account)}${D.titleClose}`}
      width={440}
      footer={
        <>
          <button type="button" className="button" onClick={() => appStore.open(null)}>
            {D.cancel}
          </button>
          <button type="button" className="button danger" disabled={busy} onClick={remove}>
            {D.delete}
          </button>
        </>
      }
    >
      <p className="sheet-text">{D.body}</p>
      {error && (
        <div className="error-box sheet-error" role="alert">
          {error}
        </div>
      )}
    </SheetFrame>
  );
}
