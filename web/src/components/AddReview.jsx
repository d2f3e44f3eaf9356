import FormRow from './FormRow.jsx';
import GroupSelect from './GroupSelect.jsx';
import { paramsLine } from '../rules/addSheet.js';
import { A } from '../texts/add.js';

export default function AddReview({ sheet }) {
  const edit = (draftId, key, value) =>
    sheet.setReview(sheet.review.map((d) => (d.draftId === draftId ? { ...d, [key]: value } : d)));
  return (
    <div className="review-list">
      {sheet.review.map((draft) => (
        <section key={draft.draftId} className="review-card">
          <p className="review-params">{paramsLine(draft.params)}</p>
          <FormRow label={A.service}>
            {(id) => (
              <input
                id={id}
                className="input"
                placeholder={A.servicePlaceholder}
                value={draft.issuer}
                onChange={(e) => edit(draft.draftId, 'issuer', e.target.value)}
              />
            )}
          </FormRow>
          <FormRow label={A.account}>
            {(id) => (
              <input
                id={id}
                className="input"
                placeholder={A.accountPlaceholder}
                value={draft.accountName}
                onChange={(e) => edit(draft.draftId, 'accountName', e.target.value)}
              />
            )}
          </FormRow>
          <FormRow label={A.group}>
            {(id) => (
              <GroupSelect
                id={id}
                value={draft.groupId}
                noneLabel={A.noGroup}
                onChange={(v) => edit(draft.draftId, 'groupId', v)}
              />
            )}
          </FormRow>
        </section>
      ))}
    </div>
  );
}
