import { useState } from 'react';
import Icon from './Icon.jsx';
import SheetFrame from './SheetFrame.jsx';
import SelectWhole from './SelectWhole.jsx';
import { appStore, useStore } from '../store/index.js';
import { displayTitle } from '../rules/display.js';
import { K } from '../texts/accountSheets.js';

// A revealed setup key; it lives only in the sheet record, which the store drops on lock.
export default function SecretSheet({ sheet }) {
  const account = useStore((s) => s.accounts.find((a) => a.id === sheet.id) ?? null);
  const [showLink, setShowLink] = useState(false);
  if (!account) return null;
  return (
    <SheetFrame
      title={K.title}
      width={480}
      footer={
        <button type="button" className="button primary" autoFocus onClick={() => appStore.open(null)}>
          {K.close}
        </button>
      }
    >
      <p className="sheet-text">
        {displayTitle(account)}
        {K.bodySuffix}
      </p>
      <SelectWhole className="secret-key mono">{sheet.key}</SelectWhole>
      <button type="button" className="disclosure secret-disclosure" aria-expanded={showLink} onClick={() => setShowLink((v) => !v)}>
        <Icon name={showLink ? 'chevronDown' : 'chevronRight'} size={13} />
        <span>{K.showLink}</span>
      </button>
      {showLink && <SelectWhole className="secret-link mono">{sheet.uri}</SelectWhole>}
    </SheetFrame>
  );
}
