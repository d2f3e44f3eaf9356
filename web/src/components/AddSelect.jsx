import { useMemo } from 'react';
import Icon from './Icon.jsx';
import FormRow from './FormRow.jsx';
import GroupSelect from './GroupSelect.jsx';
import WindowSpacer from './WindowSpacer.jsx';
import { useRowWindow } from '../hooks/useRowWindow.js';
import { batchNote, itemTitle, selectLead } from '../rules/addSheet.js';
import { measuredRows } from '../rules/rowWindow.js';
import { skipReasonMessage } from '../rules/errors.js';
import { A } from '../texts/add.js';

// Row heights of the two lists: a line for the title, one more for the account name when
// both names are given, and one for a skipped entry's reason. An import may hold thousands
// of entries; only those on screen are drawn.
const LINE = 18;
const ROW_PAD = 19;
const hasSub = (entry) => Boolean(entry.issuer && entry.accountName);
const itemHeight = (item) => ROW_PAD + LINE * (hasSub(item) ? 2 : 1);
const skippedHeight = (entry) => ROW_PAD + LINE * (hasSub(entry) ? 3 : 2);

function EntryText({ entry }) {
  return (
    <span className="select-text">
      <span className="select-title">{itemTitle(entry)}</span>
      {hasSub(entry) && <span className="select-sub">{entry.accountName}</span>}
    </span>
  );
}

function SelectItems({ items, selected, toggle }) {
  const heights = useMemo(() => items.map(itemHeight), [items]);
  const rows = useMemo(() => measuredRows(heights), [heights]);
  const { ref, range } = useRowWindow(rows);
  return (
    <ul ref={ref} className="select-list">
      <WindowSpacer height={range.before} />
      {items.slice(range.start, range.end).map((item, i) => (
        <li key={item.draftId} style={{ height: heights[range.start + i] }}>
          <label className="select-row">
            <input type="checkbox" checked={selected.has(item.draftId)} onChange={() => toggle(item.draftId)} />
            <EntryText entry={item} />
            {item.duplicate && <span className="tag">{A.duplicate}</span>}
            {item.params?.kind === 'hotp' && <span className="tag">{A.hotp}</span>}
          </label>
        </li>
      ))}
      <WindowSpacer height={range.after} />
    </ul>
  );
}

function SkippedItems({ skipped }) {
  const heights = useMemo(() => skipped.map(skippedHeight), [skipped]);
  const rows = useMemo(() => measuredRows(heights), [heights]);
  const { ref, range } = useRowWindow(rows);
  return (
    <ul ref={ref} className="skipped-list">
      <WindowSpacer height={range.before} />
      {skipped.slice(range.start, range.end).map((s, i) => (
        <li key={range.start + i} style={{ height: heights[range.start + i] }}>
          <EntryText entry={s} />
          <span className="skip-reason">
            <Icon name="close" size={13} />
            {skipReasonMessage(s.reason)}
          </span>
        </li>
      ))}
      <WindowSpacer height={range.after} />
    </ul>
  );
}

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
          <SelectItems items={view.items} selected={selected} toggle={toggle} />
          <FormRow label={A.group}>
            {(id) => (
              <GroupSelect id={id} value={sheet.selectionGroup} noneLabel={A.noGroup} onChange={sheet.setSelectionGroup} />
            )}
          </FormRow>
        </>
      )}
      {(view.skipped?.length > 0 || view.moreSkipped > 0) && (
        <>
          <h3 className="select-heading">{A.skippedHeading}</h3>
          {view.skipped?.length > 0 && <SkippedItems skipped={view.skipped} />}
          {view.moreSkipped > 0 && (
            <p className="add-note">{`${A.moreSkippedPrefix}${view.moreSkipped}${A.moreSkippedSuffix}`}</p>
          )}
        </>
      )}
      <p className="add-foot">{A.closingNote}</p>
    </div>
  );
}
