import { displayTitle } from './display.js';

const collator = new Intl.Collator('ja');

export function filterAccounts(accounts, filter) {
  switch (filter?.type) {
    case 'favorites':
      return accounts.filter((a) => a.favorite);
    case 'recent':
      return accounts.filter((a) => a.lastUsedAt != null);
    case 'group':
      return accounts.filter((a) => a.groupId === filter.id);
    default:
      return accounts;
  }
}

export function searchAccounts(accounts, query, locale) {
  const needle = (query ?? '').trim().toLocaleLowerCase(locale);
  if (!needle) return accounts;
  const has = (field) => (field ?? '').toLocaleLowerCase(locale).includes(needle);
  return accounts.filter((a) => has(a.issuer) || has(a.accountName) || has(a.website) || has(a.note));
}

// The recent filter always lists by last use, whatever order was chosen.
export function effectiveSort(filter, sort) {
  return filter?.type === 'recent' ? 'recent' : sort;
}

export function orderAccounts(accounts, order) {
  if (order === 'name') {
    return [...accounts].sort((a, b) => collator.compare(displayTitle(a), displayTitle(b)));
  }
  if (order === 'recent') {
    return [...accounts].sort((a, b) => {
      if (a.lastUsedAt == null) return b.lastUsedAt == null ? 0 : 1;
      if (b.lastUsedAt == null) return -1;
      return b.lastUsedAt - a.lastUsedAt;
    });
  }
  return accounts;
}

// The list pane's shown list: filter, search, then order.
export function shownAccounts(accounts, { filter, query, sort }, locale) {
  const kept = searchAccounts(filterAccounts(accounts, filter), query, locale);
  return orderAccounts(kept, effectiveSort(filter, sort));
}
