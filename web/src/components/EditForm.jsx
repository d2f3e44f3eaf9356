import { useCallback, useRef, useState } from 'react';
import SheetFrame from './SheetFrame.jsx';
import FormRow from './FormRow.jsx';
import AccountTile from './AccountTile.jsx';
import ColorSwatches from './ColorSwatches.jsx';
import GroupSelect from './GroupSelect.jsx';
import SymbolPanel from './SymbolPanel.jsx';
import { appStore } from '../store/index.js';
import { client } from '../client.js';
import { errorMessage } from '../rules/errors.js';
import { E } from '../texts/accountSheets.js';

// The edit sheet's form, copied from the account once.
export default function EditForm({ account }) {
  // The form is copied once; later changes from elsewhere do not reset it.
  const [form, setForm] = useState(() => ({
    issuer: account.issuer,
    accountName: account.accountName,
    website: account.website,
    note: account.note,
    groupId: account.groupId,
    color: account.color,
  }));
  const [error, setError] = useState('');
  const [symbols, setSymbols] = useState(false);
  const [busy, setBusy] = useState(false);
  const picture = useRef(null);
  const set = (key) => (value) => setForm((f) => ({ ...f, [key]: value }));
  const text = (key) => (e) => set(key)(e.target.value);
  const fail = useCallback((e) => setError(errorMessage(e)), []);

  // Icon changes apply at once, independent of saving.
  const iconCommand = async (promise) => {
    setError('');
    try {
      await promise;
      return true;
    } catch (e) {
      fail(e);
      return false;
    }
  };

  const save = async () => {
    if (form.issuer.trim() === '' && form.accountName.trim() === '') {
      setError(errorMessage('missingName'));
      return;
    }
    setBusy(true);
    setError('');
    try {
      await client.updateAccount(account.id, { ...form });
    } catch (e) {
      fail(e);
      setBusy(false);
      return;
    }
    appStore.notify(E.saved);
    appStore.open(null);
  };

  return (
    <SheetFrame
      title={E.title}
      footer={
        <>
          <button type="button" className="button" onClick={() => appStore.open(null)}>
            {E.cancel}
          </button>
          <button type="button" className="button primary" disabled={busy} onClick={save}>
            {E.save}
          </button>
        </>
      }
    >
      <div className="icon-row">
        <AccountTile
          account={{ ...account, color: form.color, issuer: form.issuer, accountName: form.accountName }}
          size={56}
        />
        <div className="icon-buttons">
          <input
            ref={picture}
            type="file"
            accept="image/*"
            hidden
            data-testid="icon-file"
            onChange={async (e) => {
              const file = e.target.files?.[0];
              e.target.value = '';
              if (file) iconCommand(client.setIcon(account.id, new Uint8Array(await file.arrayBuffer())));
            }}
          />
          <button type="button" className="button" onClick={() => picture.current?.click()}>
            {E.choosePicture}
          </button>
          <button type="button" className="button" aria-pressed={symbols} onClick={() => setSymbols((v) => !v)}>
            {E.chooseSymbol}
          </button>
          {account.icon && (
            <button type="button" className="button" onClick={() => iconCommand(client.clearIcon(account.id))}>
              {E.clearIcon}
            </button>
          )}
        </div>
      </div>
      {symbols && (
        <SymbolPanel
          color={form.color}
          onColor={set('color')}
          onClose={() => setSymbols(false)}
          onError={fail}
          onPick={async (symbol, hex) => {
            if (await iconCommand(client.setSymbolIcon(account.id, symbol, hex))) setSymbols(false);
          }}
        />
      )}
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <FormRow label={E.service}>
          {(id) => <input id={id} className="input" value={form.issuer} onChange={text('issuer')} />}
        </FormRow>
        <FormRow label={E.account}>
          {(id) => <input id={id} className="input" value={form.accountName} onChange={text('accountName')} />}
        </FormRow>
        <FormRow label={E.website}>
          {(id) => (
            <input
              id={id}
              className="input"
              spellCheck={false}
              placeholder={E.websitePlaceholder}
              value={form.website}
              onChange={text('website')}
            />
          )}
        </FormRow>
        <FormRow label={E.group}>
          {(id) => <GroupSelect id={id} value={form.groupId} onChange={set('groupId')} noneLabel={E.noGroup} />}
        </FormRow>
        <div className="form-row">
          <span className="form-label">{E.color}</span>
          <ColorSwatches value={form.color} onChange={set('color')} label={E.color} />
        </div>
        <FormRow label={E.note}>
          {(id) => (
            <textarea id={id} className="input" rows={3} placeholder={E.notePlaceholder} value={form.note} onChange={text('note')} />
          )}
        </FormRow>
      </form>
      {error && (
        <div className="error-box sheet-error" role="alert">
          {error}
        </div>
      )}
    </SheetFrame>
  );
}
