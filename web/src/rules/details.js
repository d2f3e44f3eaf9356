import { T } from '../texts/main.js';

// "SHA1" -> "SHA-1"; the core spells algorithms without the hyphen.
export function algorithmText(algorithm) {
  return String(algorithm ?? '').replace(/^SHA-?(\d+)$/i, 'SHA-$1');
}

export function methodSummary(params) {
  const algorithm = algorithmText(params.algorithm);
  if (params.kind === 'hotp') {
    return `${T.hotpPrefix}${algorithm}${T.dot}${params.digits}${T.digitsSuffix}${T.counterPrefix}${params.counter}`;
  }
  return `${T.totpPrefix}${algorithm}${T.dot}${params.digits}${T.digitsSuffix}${params.period}${T.periodSuffix}`;
}

const dateFormat = new Intl.DateTimeFormat('ja-JP', { dateStyle: 'medium', timeStyle: 'short' });

// Unix seconds for the detail pane; null when absent or zero.
export function formatDate(seconds) {
  if (!seconds) return null;
  return dateFormat.format(new Date(seconds * 1000));
}
