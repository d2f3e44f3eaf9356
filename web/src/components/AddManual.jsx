import { useState } from 'react';
import Icon from './Icon.jsx';
import FormRow from './FormRow.jsx';
import GroupSelect from './GroupSelect.jsx';
import OptionSelect from './OptionSelect.jsx';
import { appStore } from '../store/index.js';
import { defaultGroupId, manualInput } from '../rules/addSheet.js';
import { A } from '../texts/add.js';

const withSuffix = (values, suffix) => values.map((v) => [String(v), `${v}${suffix}`]);

export default function AddManual({ sheet }) {
  const [form, setForm] = useState(() => ({
    issuer: '',
    accountName: '',
    secret: '',
    groupId: defaultGroupId(appStore.getState().filter),
    kind: 'totp',
    algorithm: 'SHA1',
    digits: '6',
    period: '30',
    counter: '0',
  }));
  const [advanced, setAdvanced] = useState(false);
  const set = (key) => (value) => setForm((f) => ({ ...f, [key]: value }));
  const text = (key) => (e) => set(key)(e.target.value);

  return (
    <form
      className="add-manual"
      onSubmit={(e) => {
        e.preventDefault();
        if (!sheet.busy && form.secret.trim() !== '') sheet.addManual(manualInput(form));
      }}
    >
      <FormRow label={A.service}>
        {(id) => (
          <input id={id} className="input" autoFocus placeholder={A.servicePlaceholder} value={form.issuer} onChange={text('issuer')} />
        )}
      </FormRow>
      <FormRow label={A.account}>
        {(id) => (
          <input id={id} className="input" placeholder={A.accountPlaceholder} value={form.accountName} onChange={text('accountName')} />
        )}
      </FormRow>
      <FormRow label={A.key}>
        {(id) => (
          <input
            id={id}
            className="input mono"
            spellCheck={false}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            placeholder={A.keyPlaceholder}
            value={form.secret}
            onChange={text('secret')}
          />
        )}
      </FormRow>
      <FormRow label={A.group}>
        {(id) => <GroupSelect id={id} value={form.groupId} onChange={set('groupId')} noneLabel={A.noGroup} />}
      </FormRow>
      <button type="button" className="disclosure" aria-expanded={advanced} onClick={() => setAdvanced((a) => !a)}>
        <Icon name={advanced ? 'chevronDown' : 'chevronRight'} size={13} />
        <span>{A.advanced}</span>
      </button>
      {advanced && (
        <>
          <FormRow label={A.kind}>{(id) => <OptionSelect id={id} value={form.kind} options={A.kinds} onChange={set('kind')} />}</FormRow>
          <FormRow label={A.algorithm}>
            {(id) => <OptionSelect id={id} value={form.algorithm} options={A.algorithms} onChange={set('algorithm')} />}
          </FormRow>
          <FormRow label={A.digits}>
            {(id) => <OptionSelect id={id} value={form.digits} options={withSuffix([6, 7, 8], A.digitsSuffix)} onChange={set('digits')} />}
          </FormRow>
          {form.kind === 'totp' ? (
            <FormRow label={A.period}>
              {(id) => (
                <OptionSelect id={id} value={form.period} options={withSuffix([30, 60, 90], A.periodSuffix)} onChange={set('period')} />
              )}
            </FormRow>
          ) : (
            <FormRow label={A.counter}>
              {(id) => (
                <input id={id} className="input" type="number" min="0" step="1" value={form.counter} onChange={text('counter')} />
              )}
            </FormRow>
          )}
        </>
      )}
      <div className="form-buttons">
        <button type="submit" className="button primary" disabled={sheet.busy || form.secret.trim() === ''}>
          {A.add}
        </button>
      </div>
    </form>
  );
}
