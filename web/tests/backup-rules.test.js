import { describe, expect, it } from 'vitest';
import { lastBackupText, passwordMismatch, passwordTooShort, restoreSummary } from '../src/rules/backup.js';

describe('restore password', () => {
  it('counts code points of the NFC form', () => {
    const cases = [
      { password: '123456789', short: true },
      { password: '1234567890', short: false },
      // Ten decomposed "が" (か + combining mark) are twenty code points but ten after NFC.
      { password: 'か\u3099'.repeat(9), short: true },
      { password: 'か\u3099'.repeat(10), short: false },
      // Four-byte characters count once each.
      { password: '🔑'.repeat(10), short: false },
      { password: '', short: true },
    ];
    for (const c of cases) expect(passwordTooShort(c.password), c.password).toBe(c.short);
  });

  it('reports a mismatch only once the repeat is typed', () => {
    expect(passwordMismatch('abcdefghij', '')).toBe(false);
    expect(passwordMismatch('abcdefghij', 'abc')).toBe(true);
    expect(passwordMismatch('abcdefghij', 'abcdefghij')).toBe(false);
  });
});

describe('backup summaries', () => {
  it('writes the last backup time or says there is none', () => {
    for (const value of [null, undefined, '', 'not a date', 42]) expect(lastBackupText(value)).toBe('まだありません');
    const text = lastBackupText('2026-03-05T04:07:00Z');
    expect(text).toMatch(/3月/);
    expect(text).toMatch(/\d{2}:07/);
  });

  it('summarises a restore', () => {
    const cases = [
      [{ added: 0, alreadyHere: 0, updated: 3 }, 'バックアップにアカウントはありませんでした。'],
      [{ added: 0, alreadyHere: 4, updated: 1 }, '4 件はもうこの Mac にあったので、そのままにしました。'],
      [{ added: 2, alreadyHere: 0, updated: 0 }, '2 件のアカウントを戻しました。'],
      [{ added: 2, alreadyHere: 1, updated: 0 }, '2 件のアカウントを戻しました。1 件はもうあったので、そのままにしました。'],
    ];
    for (const [result, text] of cases) expect(restoreSummary(result)).toBe(text);
  });
});
