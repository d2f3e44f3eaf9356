import { algorithmText } from './details.js';
import { errorText } from './errors.js';
import { IMPORT_SOURCE_NAMES } from '../texts/errors.js';
import { A } from '../texts/add.js';

export const STEPS = ['choose', 'paste', 'manual', 'migrate', 'password', 'review', 'select'];

export function initialStep(start) {
  return start === 'paste' || start === 'manual' || start === 'migrate' ? start : 'choose';
}

export function sheetWidth(step) {
  return step === 'choose' ? 600 : 520;
}

// New accounts go to the group the list shows, else to none.
export function defaultGroupId(filter) {
  return filter?.type === 'group' ? (filter.id ?? null) : null;
}

// "TOTP・SHA-1・6 桁・30 秒" for a review card.
export function paramsLine(params) {
  const parts = [params.kind === 'hotp' ? A.hotp : A.totp, algorithmText(params.algorithm), `${params.digits}${A.digitsSuffix}`];
  if (params.kind !== 'hotp') parts.push(`${params.period}${A.periodSuffix}`);
  return parts.join(A.dot);
}

// The source name of a view's format; "書き出し" outside the table.
export function viewSourceName(format) {
  return Object.hasOwn(IMPORT_SOURCE_NAMES, format) ? IMPORT_SOURCE_NAMES[format] : A.exportFallback;
}

export function itemTitle(item) {
  return item.issuer || item.accountName || A.untitled;
}

export function selectLead(view) {
  return `${viewSourceName(view.format)}${A.leadFrom}${view.items.length}${A.leadSuffix}`;
}

// The status of a transfer spread over several QR codes; null for one code.
export function batchNote(view) {
  if (!(view.batchSize > 1)) return null;
  const status =
    view.batchesRead > 1
      ? `${A.batchAll}${view.batchSize}${A.batchOf}${view.batchesRead}${A.batchRead}`
      : `${A.batchAll}${view.batchSize}${A.batchOf}${view.batchIndex + 1}${A.batchNth}`;
  return view.batchesRead < view.batchSize ? status + A.batchMore : status;
}

export function moreBatches(view) {
  return view.batchSize > 1 && view.batchesRead < view.batchSize;
}

export function afterBatchNote(view) {
  return `${A.batchAll}${view.batchSize}${A.batchOf}${view.batchesRead}${A.batchAdded}`;
}

// Duplicates start unselected.
export function initialSelection(view) {
  return new Set(view.items.filter((i) => !i.duplicate).map((i) => i.draftId));
}

export function addedToast(count) {
  return count > 1 ? `${count}${A.addedManySuffix}` : A.addedOne;
}

export function addCountLabel(count) {
  return `${count}${A.addCountSuffix}`;
}

export function partialText(selected, added, message) {
  return `${selected}${A.partialOf}${added}${A.partialAdded}${message}`;
}

// What a failed import means for the password step: null when it is an ordinary
// failure, else the request to remember and whether the password was wrong.
export function passwordOutcome(error, request, passwordSent) {
  const text = errorText(error);
  const [code, format] = text.split(':');
  const required = code === 'importPasswordRequired';
  const wrong = code === 'importWrongPassword' && passwordSent;
  if (!required && !wrong) return null;
  return {
    request: { ...request, format: request.format || format || '' },
    wrong,
  };
}

// The counter field: a whole number, anything below zero (or unreadable) becomes 0.
export function counterValue(text) {
  const n = Math.floor(Number(text));
  return Number.isFinite(n) && n > 0 ? n : 0;
}

export function manualInput(form) {
  return {
    issuer: form.issuer,
    accountName: form.accountName,
    secret: form.secret,
    groupId: form.groupId,
    params: {
      kind: form.kind,
      algorithm: form.algorithm,
      digits: Number(form.digits),
      period: Number(form.period),
      counter: counterValue(form.counter),
    },
  };
}

// Of dropped or pasted files: the first picture is scanned, else the first file imported.
export function pickFile(files) {
  const list = Array.from(files ?? []);
  const picture = list.find((f) => typeof f.type === 'string' && f.type.startsWith('image/'));
  if (picture) return { kind: 'image', file: picture };
  return list.length > 0 ? { kind: 'import', file: list[0] } : null;
}
