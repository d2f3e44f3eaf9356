import Icon from './Icon.jsx';
import FormRow from './FormRow.jsx';
import GroupSelect from './GroupSelect.jsx';
import { batchNote, itemTitle, selectLead } from '../rules/addSheet.js';
import { skipReasonMessage } from '../rules/errors.js';
import { A } from '../texts/add.js';

export default function AddSelect({ sheet }) {
  const { view, selected } = sheet;
  if (!view) return null;
  const status = batchNote(view);
  const toggle = (draftId) =>
    sheet.setSelected((s) => {
      const next = new Set(s);
      if (next.has(draftId)) next.delete(draftId);
      else next.add(draftId);
      return next;
    });

  return (
    <div className="select-step">
      <p className="add-lead">{selectLead(view)}</p>
      {status && <p className="add-note">{status}</p>}
      {view.items.length > 0 && (
        <>
          <ul className="select-list">
            {view.items.map((item) => (
              <li key={item.draftId}>
                <label className="select-row">
                  <input type="checkbox" checked={selected.has(item.draftId)} onChange={() => toggle(item.draftId)} />
                  <span className="select-text">
                    <span className="select-title">{itemTitle(item)}</span>
                    {item.issuer && item.accountName && <span className="select-sub">{item.accountName}</span>}
                  </span>
                  {item.duplicate && <span className="tag">{A.duplicate}</span>}
                  {item.params?.kind === 'hotp' && <span className="tag">{A.hotp}</span>}
                </label>
              </li>
            ))}
          </ul>
          <FormRow label={A.group}>
            {(id) => (
              <GroupSelect id={id} value={sheet.selectionGroup} noneLabel={A.noGroup} onChange={sheet.setSelectionGroup} />
            )}
          </FormRow>
        </>
      )}
      {view.skipped?.length > 0 && (
        <>
          <h3 className="select-heading">{A.skippedHeading}</h3>
          <ul className="skipped-list">
            {view.skipped.map((s, i) => (
              <li key={i}>
                <span className="select-text">
                  <span className="select-title">{itemTitle(s)}</span>
                  {s.issuer && s.accountName && <span className="select-sub">{s.accountName}</span>}
                </span>
                <span className="skip-reason">
                  <Icon name="close" size={13} />
                  {skipReasonMessage(s.reason)}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      <p className="add-foot">{A.closingNote}</p>
    </div>
  );
}
