import { UNNAMED } from '../texts/common.js';

export const MASK_CHAR = '•';

export function displayTitle(account) {
  return account.issuer || account.accountName || UNNAMED;
}

export function displaySubtitle(account) {
  return account.issuer ? account.accountName : '';
}

// 8 characters read as 4 + 4; anything else as the first 3 and the rest (6: 3 + 3, 7: 3 + 4).
export function groupCode(code) {
  const split = code.length === 8 ? 4 : 3;
  const groups = [code.slice(0, split), code.slice(split)];
  return groups.filter((g) => g.length > 0);
}

// Lists show the groups joined by one blank.
export function listCode(code) {
  return groupCode(code).join(' ');
}

// Lists and the quick panel: one unbroken run of bullets.
export function maskedRun(code) {
  return MASK_CHAR.repeat(code.length);
}

// The detail pane: bullets in the same groups as the digits.
export function maskedGroups(code) {
  return groupCode(code).map((g) => MASK_CHAR.repeat(g.length));
}

// The first whole code point of the title, upper-cased for the locale; "?" when empty.
export function tileLetter(title) {
  const first = Array.from(title ?? '')[0];
  return first === undefined ? '?' : first.toLocaleUpperCase();
}
