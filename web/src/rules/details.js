import { T } from '../texts/main.js';

// "SHA1" -> "SHA-1"; the core spells algorithms without the hyphen.
export function algorithmText(algorithm) {
  return String(algorithm ?? '').replace(/^SHA-?(\d+)$/i, 'SHA-$1');
}

// The method summary in the pieces that may be broken between, each ending at its "・": a line
// that wraps does so after a separator, never inside "6 桁" or "カウンター 0".
export function methodParts(params) {
  const algorithm = algorithmText(params.algorithm);
  const digits = `${params.digits}${T.digitsSuffix}`;
  if (params.kind === 'hotp') {
    return [T.hotpPrefix, `${algorithm}${T.dot}`, digits, `${T.counterPrefix}${params.counter}`];
  }
  return [T.totpPrefix, `${algorithm}${T.dot}`, digits, `${params.period}${T.periodSuffix}`];
}

export function methodSummary(params) {
  return methodParts(params).join('');
}

const dateFormat = new Intl.DateTimeFormat('ja-JP', { dateStyle: 'medium', timeStyle: 'short' });

// Unix seconds for the detail pane; null when absent or zero.
export function formatDate(seconds) {
  if (!seconds) return null;
  return dateFormat.format(new Date(seconds * 1000));
}
