import { B } from '../texts/backup.js';

export const MIN_PASSWORD = 10;

// Counted as Unicode code points of the NFC form, as the core counts them.
export function passwordTooShort(password) {
  return Array.from((password ?? '').normalize('NFC')).length < MIN_PASSWORD;
}

export function passwordMismatch(password, repeat) {
  return repeat !== '' && repeat !== password;
}

const lastFormat = new Intl.DateTimeFormat('ja-JP', {
  month: 'long',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});

export function lastBackupText(lastBackup) {
  if (typeof lastBackup !== 'string' || lastBackup === '') return B.never;
  const date = new Date(lastBackup);
  if (Number.isNaN(date.getTime())) return B.never;
  return lastFormat.format(date);
}

export function restoreSummary(result) {
  const added = result?.added ?? 0;
  const here = result?.alreadyHere ?? 0;
  if (added === 0 && here === 0) return B.restoreEmpty;
  if (added === 0) return `${here}${B.restoreAllHereSuffix}`;
  return `${added}${B.restoreAddedSuffix}${here > 0 ? `${here}${B.restoreSomeHereSuffix}` : ''}`;
}
