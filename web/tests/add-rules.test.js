import { describe, expect, it } from 'vitest';
import {
  addedToast,
  addCountLabel,
  batchNote,
  counterValue,
  defaultGroupId,
  initialSelection,
  initialStep,
  itemTitle,
  manualInput,
  paramsLine,
  partialText,
  passwordOutcome,
  pickFile,
  selectLead,
  sheetWidth,
} from '../src/rules/addSheet.js';

const view = (fields) => ({ format: 'googleAuthenticator', items: [], skipped: [], batchSize: 1, batchIndex: 0, batchesRead: 1, ...fields });

describe('add sheet rules', () => {
  it('starts on the step the record asks for', () => {
    const cases = [
      [undefined, 'choose'],
      ['screen', 'choose'],
      ['image', 'choose'],
      ['paste', 'paste'],
      ['manual', 'manual'],
      ['migrate', 'migrate'],
      ['review', 'choose'],
    ];
    for (const [start, step] of cases) expect(initialStep(start), String(start)).toBe(step);
    expect(sheetWidth('choose')).toBe(600);
    expect(sheetWidth('review')).toBe(520);
  });

  it('takes the default group from a group filter only', () => {
    expect(defaultGroupId({ type: 'group', id: 'g1' })).toBe('g1');
    expect(defaultGroupId({ type: 'favorites' })).toBe(null);
    expect(defaultGroupId({ type: 'all' })).toBe(null);
  });

  it('writes the parameters of a draft', () => {
    const cases = [
      [{ kind: 'totp', algorithm: 'SHA1', digits: 6, period: 30, counter: 0 }, 'TOTP・SHA-1・6 桁・30 秒'],
      [{ kind: 'totp', algorithm: 'SHA512', digits: 8, period: 60, counter: 0 }, 'TOTP・SHA-512・8 桁・60 秒'],
      [{ kind: 'hotp', algorithm: 'SHA256', digits: 7, period: 30, counter: 5 }, 'HOTP・SHA-256・7 桁'],
    ];
    for (const [params, text] of cases) expect(paramsLine(params)).toBe(text);
  });

  it('writes the status of a transfer over several codes', () => {
    const cases = [
      [view({}), null],
      [view({ batchSize: 3, batchIndex: 0, batchesRead: 1 }), '全 3 枚のうち 1 枚目の QR です。追加したあと、残りの QR も続けて読み取ってください。'],
      [view({ batchSize: 3, batchIndex: 1, batchesRead: 2 }), '全 3 枚のうち 2 枚を読み取りました。追加したあと、残りの QR も続けて読み取ってください。'],
      [view({ batchSize: 3, batchIndex: 2, batchesRead: 3 }), '全 3 枚のうち 3 枚を読み取りました。'],
      [view({ batchSize: 2, batchIndex: 1, batchesRead: 1 }), '全 2 枚のうち 2 枚目の QR です。追加したあと、残りの QR も続けて読み取ってください。'],
    ];
    for (const [v, text] of cases) expect(batchNote(v)).toBe(text);
  });

  it('names the source and counts the items', () => {
    const items = [{ draftId: 'x' }, { draftId: 'y' }];
    expect(selectLead(view({ format: 'aegis', items }))).toBe('Aegisから 2 件のアカウントが見つかりました。追加するものを選んでください。');
    expect(selectLead(view({ format: 'odd', items }))).toBe('書き出しから 2 件のアカウントが見つかりました。追加するものを選んでください。');
    expect(itemTitle({ issuer: '', accountName: '' })).toBe('—');
    expect(itemTitle({ issuer: '', accountName: 'me' })).toBe('me');
  });

  it('leaves duplicates unselected', () => {
    const v = view({ items: [{ draftId: 'a' }, { draftId: 'b', duplicate: true }, { draftId: 'c', duplicate: false }] });
    expect([...initialSelection(v)]).toEqual(['a', 'c']);
  });

  it('words the counts', () => {
    expect(addedToast(1)).toBe('アカウントを追加しました');
    expect(addedToast(3)).toBe('3 件のアカウントを追加しました');
    expect(addCountLabel(2)).toBe('2 件を追加');
    expect(partialText(3, 1, 'X')).toBe('3 件のうち 1 件を追加しました。X');
  });

  it('turns import failures into the password step', () => {
    const req = { name: 'a.json', bytes: 'B', format: '' };
    const cases = [
      ['importPasswordRequired:aegis', req, false, { format: 'aegis', wrong: false }],
      ['importPasswordRequired', req, false, { format: '', wrong: false }],
      ['importWrongPassword', { ...req, format: 'twoFAS' }, true, { format: 'twoFAS', wrong: true }],
      ['importWrongPassword', req, false, null],
      ['importDamaged:aegis', req, true, null],
      ['storage', req, false, null],
    ];
    for (const [text, request, sent, expected] of cases) {
      const outcome = passwordOutcome(text, request, sent);
      if (expected === null) expect(outcome, text).toBe(null);
      else {
        expect(outcome.request.format, text).toBe(expected.format);
        expect(outcome.request.name).toBe('a.json');
        expect(outcome.wrong, text).toBe(expected.wrong);
      }
    }
  });

  it('reads the manual form', () => {
    for (const [text, n] of [['5', 5], ['-3', 0], ['', 0], ['abc', 0], ['2.7', 2]]) expect(counterValue(text)).toBe(n);
    const input = manualInput({
      issuer: ' GitHub ',
      accountName: 'me',
      secret: 'JBSW Y3DP',
      groupId: null,
      kind: 'hotp',
      algorithm: 'SHA256',
      digits: '8',
      period: '60',
      counter: '-1',
    });
    expect(input).toEqual({
      issuer: ' GitHub ',
      accountName: 'me',
      secret: 'JBSW Y3DP',
      groupId: null,
      params: { kind: 'hotp', algorithm: 'SHA256', digits: 8, period: 60, counter: 0 },
    });
  });

  it('scans the first dropped picture, else imports the first file', () => {
    const text = { name: 'a.txt', type: 'text/plain' };
    const png = { name: 'b.png', type: 'image/png' };
    expect(pickFile([text, png])).toEqual({ kind: 'image', file: png });
    expect(pickFile([text])).toEqual({ kind: 'import', file: text });
    expect(pickFile([])).toBe(null);
  });
});
