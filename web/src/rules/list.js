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

// The lower-cased fields a search looks in, made once per account (the vault's answer gives
// new account objects, so a changed account is lower-cased again): a keystroke then only
// compares.
const searchFields = new WeakMap();

function fieldsOf(account, locale) {
  const kept = searchFields.get(account);
  if (kept && kept.locale === locale) return kept.fields;
  const fields = [account.issuer, account.accountName, account.website, account.note].map((field) =>
    (field ?? '').toLocaleLowerCase(locale),
  );
  searchFields.set(account, { locale, fields });
  return fields;
}

export function searchAccounts(accounts, query, locale) {
  const needle = (query ?? '').trim().toLocaleLowerCase(locale);
  if (!needle) return accounts;
  return accounts.filter((a) => fieldsOf(a, locale).some((field) => field.includes(needle)));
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

// The filtered list in its order, before any search: it changes only with the vault, the
// filter or the order, so typing in the search field never sorts again.
export function orderedAccounts(accounts, { filter, sort }) {
  return orderAccounts(filterAccounts(accounts, filter), effectiveSort(filter, sort));
}

// The list pane's shown list: filter, search, then order (searching the ordered list keeps
// its order, as the sort is stable).
export function shownAccounts(accounts, { filter, query, sort }, locale) {
  return searchAccounts(orderedAccounts(accounts, { filter, sort }), query, locale);
}
