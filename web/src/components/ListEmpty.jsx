import { T } from '../texts/main.js';

export default function ListEmpty({ query, hasAccounts, filterType }) {
  const trimmed = query.trim();
  let title;
  let hint;
  if (trimmed) {
    title = `${T.notFoundOpen}${trimmed}${T.notFoundClose}`;
    hint = T.notFoundHint;
  } else if (!hasAccounts) {
    title = T.noAccounts;
    hint = T.noAccountsHint;
  } else {
    title = T.emptyHere;
    hint =
      filterType === 'favorites' ? T.emptyFavorites : filterType === 'recent' ? T.emptyRecent : T.emptyOther;
  }
  return (
    <div className="list-empty">
      <div className="list-empty-title">{title}</div>
      <div className="list-empty-hint">{hint}</div>
    </div>
  );
}
