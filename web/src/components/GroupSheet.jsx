import { useState } from 'react';
import SheetFrame from './SheetFrame.jsx';
import FormRow from './FormRow.jsx';
import ColorSwatches from './ColorSwatches.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { errorMessage } from '../rules/errors.js';
import { G } from '../texts/accountSheets.js';

// Creates a group, or edits the one the record names; a group that disappeared is
// treated as a new one.
export default function GroupSheet({ sheet }) {
  const group = useStore((s) => (sheet.id ? (s.groups.find((g) => g.id === sheet.id) ?? null) : null));
  const [name, setName] = useState(() => group?.name ?? '');
  const [color, setColor] = useState(() => group?.color ?? 'blue');
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const blank = name.trim() === '';

  const save = async () => {
    if (blank || busy) return;
    setBusy(true);
    setError('');
    try {
      if (group) {
        await client.updateGroup(group.id, name, color);
      } else {
        const created = await client.addGroup(name, color);
        const id = typeof created === 'string' ? created : created?.id;
        if (id != null) appStore.setFilter({ type: 'group', id });
      }
    } catch (e) {
      setError(errorMessage(e));
      setBusy(false);
      return;
    }
    appStore.open(null);
  };

  return (
    <SheetFrame
      title={group ? G.editTitle : G.newTitle}
      width={420}
      footer={
        <>
          <button type="button" className="button" onClick={() => appStore.open(null)}>
            {G.cancel}
          </button>
          <button type="button" className="button primary" disabled={blank || busy} onClick={save}>
            {group ? G.save : G.create}
          </button>
        </>
      }
    >
      <form
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <FormRow label={G.name}>
          {(id) => (
            <input
              id={id}
              className="input"
              autoFocus
              placeholder={G.namePlaceholder}
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
          )}
        </FormRow>
        <div className="form-row">
          <span className="form-label">{G.color}</span>
          <ColorSwatches value={color} onChange={setColor} label={G.color} />
        </div>
      </form>
      {error && (
        <div className="error-box sheet-error" role="alert">
          {error}
        </div>
      )}
    </SheetFrame>
  );
}
