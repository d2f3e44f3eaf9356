import { A } from '../texts/add.js';

// Progress of one run of adds from the sheet: null while nothing is being added.
export function progressReducer(state, action) {
  switch (action.type) {
    case 'start':
      return { total: action.total, added: 0 };
    case 'added':
      return state && { ...state, added: Math.min(state.total, state.added + 1) };
    case 'end':
      return null;
    default:
      return state;
  }
}

// "12 / 2000 件を追加中…"
export function progressText(progress) {
  return `${progress.added}${A.addingOf}${progress.total}${A.addingSuffix}`;
}

// The toast of a run stopped by closing the sheet: "2000 件のうち 12 件を追加して止めました".
export function stoppedToast(total, added) {
  return `${total}${A.partialOf}${added}${A.stoppedSuffix}`;
}
