import { describe, expect, it } from 'vitest';
import { effectiveSort, shownAccounts } from '../src/rules/list.js';

function acct(id, fields) {
  return {
    id,
    issuer: '',
    accountName: '',
    website: '',
    note: '',
    favorite: false,
    groupId: null,
    lastUsedAt: null,
    ...fields,
  };
}

const vault = [
  acct('a', { issuer: 'さくら銀行', lastUsedAt: 100, favorite: true, groupId: 'work' }),
  acct('b', { issuer: 'あおば証券', lastUsedAt: 300 }),
  acct('c', { issuer: 'GitHub', accountName: 'dev', groupId: 'work', note: '社用の鍵' }),
  acct('d', { issuer: '', accountName: 'カメラ', website: 'example.COM', lastUsedAt: 200 }),
  acct('e', { issuer: 'amazon' }),
];

const ids = (list) => list.map((a) => a.id);

describe('filter, search and order', () => {
  const cases = [
    { name: 'all in vault order', view: { filter: { type: 'all' }, query: '', sort: 'manual' }, want: ['a', 'b', 'c', 'd', 'e'] },
    { name: 'favorites', view: { filter: { type: 'favorites' }, query: '', sort: 'manual' }, want: ['a'] },
    { name: 'group', view: { filter: { type: 'group', id: 'work' }, query: '', sort: 'manual' }, want: ['a', 'c'] },
    { name: 'group that no longer exists', view: { filter: { type: 'group', id: 'gone' }, query: '', sort: 'manual' }, want: [] },
    // Japanese collation: Latin before kana, kana in gojūon order (あ < か < さ).
    { name: 'by name', view: { filter: { type: 'all' }, query: '', sort: 'name' }, want: ['e', 'c', 'b', 'd', 'a'] },
    { name: 'recent order, never used last', view: { filter: { type: 'all' }, query: '', sort: 'recent' }, want: ['b', 'd', 'a', 'c', 'e'] },
    { name: 'recent filter orders by use even under name', view: { filter: { type: 'recent' }, query: '', sort: 'name' }, want: ['b', 'd', 'a'] },
    { name: 'unknown stored order keeps vault order', view: { filter: { type: 'all' }, query: '', sort: 'bogus' }, want: ['a', 'b', 'c', 'd', 'e'] },
    { name: 'search in the note', view: { filter: { type: 'all' }, query: '社用', sort: 'manual' }, want: ['c'] },
    { name: 'search in the website, any case, trimmed', view: { filter: { type: 'all' }, query: '  Example.com ', sort: 'manual' }, want: ['d'] },
    { name: 'search in the account name', view: { filter: { type: 'all' }, query: 'DEV', sort: 'manual' }, want: ['c'] },
    { name: 'blank search keeps all', view: { filter: { type: 'all' }, query: '   ', sort: 'manual' }, want: ['a', 'b', 'c', 'd', 'e'] },
    { name: 'search within a filter', view: { filter: { type: 'group', id: 'work' }, query: 'git', sort: 'manual' }, want: ['c'] },
  ];
  for (const c of cases) {
    it(c.name, () => {
      expect(ids(shownAccounts(vault, c.view))).toEqual(c.want);
    });
  }

  it('does not reorder the vault itself', () => {
    const copy = [...vault];
    shownAccounts(vault, { filter: { type: 'all' }, query: '', sort: 'name' });
    expect(vault).toEqual(copy);
  });

  it('compares names with the Japanese collation, not code units', () => {
    // Code-unit order gives あ (U+3042), う (U+3046), イ (U+30A4); the collation puts
    // katakana イ between あ and う by its sound.
    const list = [acct('x', { issuer: 'イ' }), acct('y', { issuer: 'あ' }), acct('z', { issuer: 'う' })];
    expect(ids(shownAccounts(list, { filter: { type: 'all' }, query: '', sort: 'name' }))).toEqual(['y', 'x', 'z']);
  });

  it('shows the recent order under the recent filter', () => {
    expect(effectiveSort({ type: 'recent' }, 'name')).toBe('recent');
    expect(effectiveSort({ type: 'all' }, 'name')).toBe('name');
  });
});
