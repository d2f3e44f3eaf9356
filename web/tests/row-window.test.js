import { describe, expect, it } from 'vitest';
import { fixedRows, measuredRows, revealTop, rowWindow } from '../src/rules/rowWindow.js';

const span = (w) => [w.start, w.end, w.before, w.after];

describe('row window', () => {
  // 2,000 rows of 58: 116,000 high.
  const list = fixedRows(2000, 58);
  it.each([
    ['the top of the list', 0, 400, [0, 11, 0, 116000 - 11 * 58]],
    ['a row cut by the top edge', 58 * 100 + 20, 400, [96, 112, 96 * 58, 116000 - 112 * 58]],
    ['the very end', 116000 - 400, 400, [1989, 2000, 1989 * 58, 0]],
    ['past the end (a shorter list, scroll not yet clamped)', 500000, 400, [1995, 2000, 1995 * 58, 0]],
    ['a list starting below the viewport top', -100, 400, [0, 10, 0, 116000 - 10 * 58]],
    ['a list wholly below the viewport', -1000, 400, [0, 5, 0, 116000 - 5 * 58]],
  ])('draws the rows on screen and a few more: %s', (_, top, height, want) => {
    expect(span(rowWindow(list, top, height, 4))).toEqual(want);
  });

  it('draws nothing of an empty list and every row of a short one', () => {
    expect(span(rowWindow(fixedRows(0, 58), 0, 400))).toEqual([0, 0, 0, 0]);
    expect(span(rowWindow(fixedRows(3, 58), 0, 400))).toEqual([0, 3, 0, 0]);
  });

  it('finds rows of different heights by their tops', () => {
    // 37, 55, 37, 55, ...: the odd rows have two lines.
    const heights = Array.from({ length: 1000 }, (_, i) => (i % 2 ? 55 : 37));
    const rows = measuredRows(heights);
    expect(rows.total).toBe(500 * 92);
    expect([rows.top(0), rows.top(1), rows.top(2), rows.top(1000)]).toEqual([0, 37, 92, 46000]);
    // Row 200 starts at 100 * 92 = 9200; 9236 is inside it, 9237 is row 201's top.
    expect([rows.indexAt(9200), rows.indexAt(9236), rows.indexAt(9237), rows.indexAt(-5), rows.indexAt(1e9)]).toEqual([
      200, 200, 201, 0, 999,
    ]);
    const w = rowWindow(rows, 9237, 92, 0);
    // A row whose top lies on the viewport's bottom edge counts as met.
    expect(span(w)).toEqual([201, 204, 9237, 46000 - 9237 - 92 - 55]);
  });

  it.each([
    ['in view: no move', 10, 580, 400, null],
    ['above: its top to the top', 5, 580, 400, 290],
    ['below: its bottom to the bottom', 20, 580, 400, 21 * 58 - 400],
    ['the first row', 0, 58, 400, 0],
  ])('brings a row into view moving as little as possible: %s', (_, index, scrollTop, height, want) => {
    expect(revealTop(list, index, scrollTop, height)).toBe(want);
  });
});
