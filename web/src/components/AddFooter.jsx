import AddProgress from './AddProgress.jsx';
import { addCountLabel } from '../rules/addSheet.js';
import { A } from '../texts/add.js';

// The add sheet's buttons by step; the first step has none.
export default function AddFooter({ sheet }) {
  const { step } = sheet;
  if (step === 'choose') return null;
  if (step === 'review') {
    const count = sheet.review.length;
    return (
      <>
        {sheet.progress && <AddProgress progress={sheet.progress} />}
        <button type="button" className="button" disabled={sheet.adding} onClick={sheet.restartReview}>
          {A.retry}
        </button>
        <button type="button" className="button primary" disabled={sheet.busy || count === 0} onClick={sheet.addReview}>
          {count === 1 ? A.add : addCountLabel(count)}
        </button>
      </>
    );
  }
  if (step === 'select') {
    return (
      <>
        {sheet.progress && <AddProgress progress={sheet.progress} />}
        <button type="button" className="button" disabled={sheet.adding} onClick={sheet.restartSelect}>
          {A.retry}
        </button>
        <button
          type="button"
          className="button primary"
          disabled={sheet.busy || sheet.selected.size === 0}
          onClick={sheet.addSelected}
        >
          {addCountLabel(sheet.selected.size)}
        </button>
      </>
    );
  }
  return (
    <button type="button" className="button" onClick={sheet.back}>
      {A.back}
    </button>
  );
}
