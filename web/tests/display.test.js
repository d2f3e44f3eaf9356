import { describe, expect, it } from 'vitest';
import {
  displaySubtitle,
  displayTitle,
  groupCode,
  listCode,
  maskedGroups,
  maskedRun,
  tileLetter,
} from '../src/rules/display.js';

describe('code grouping and masking', () => {
  const cases = [
    { code: '123456', groups: ['123', '456'], list: '123 456', run: '••••••', masked: ['•••', '•••'] },
    { code: '1234567', groups: ['123', '4567'], list: '123 4567', run: '•••••••', masked: ['•••', '••••'] },
    { code: '12345678', groups: ['1234', '5678'], list: '1234 5678', run: '••••••••', masked: ['••••', '••••'] },
    // Codes outside 6 to 8 characters still split after the third.
    { code: '12345', groups: ['123', '45'], list: '123 45', run: '•••••', masked: ['•••', '••'] },
    { code: '12', groups: ['12'], list: '12', run: '••', masked: ['••'] },
  ];
  for (const c of cases) {
    it(`groups ${c.code}`, () => {
      expect(groupCode(c.code)).toEqual(c.groups);
      expect(listCode(c.code)).toBe(c.list);
      expect(maskedRun(c.code)).toBe(c.run);
      expect(maskedRun(c.code)).not.toContain(' ');
      expect(maskedGroups(c.code)).toEqual(c.masked);
    });
  }
});

describe('display names', () => {
  const cases = [
    { issuer: 'GitHub', accountName: 'me', title: 'GitHub', subtitle: 'me' },
    { issuer: '', accountName: 'me@example.com', title: 'me@example.com', subtitle: '' },
    { issuer: '', accountName: '', title: '名前なし', subtitle: '' },
    { issuer: 'Bank', accountName: '', title: 'Bank', subtitle: '' },
  ];
  for (const c of cases) {
    it(`names ${JSON.stringify([c.issuer, c.accountName])}`, () => {
      expect(displayTitle(c)).toBe(c.title);
      expect(displaySubtitle(c)).toBe(c.subtitle);
    });
  }

  it('takes a whole code point for the tile letter', () => {
    expect(tileLetter('😀 Chat')).toBe('😀');
    expect(tileLetter('𠮷野家')).toBe('𠮷');
    expect(tileLetter('github')).toBe('G');
    expect(tileLetter('')).toBe('?');
  });
});
