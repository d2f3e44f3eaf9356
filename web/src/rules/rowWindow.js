// The arithmetic of a windowed list: only the rows that meet the viewport (and a few on
// either side, so a fast scroll does not show blanks) are drawn; the rows above and below
// are stood in for by padding of their exact height, so the scroll bar and the scroll
// position are those of the whole list.

export const OVERSCAN = 4;

// Rows of one height.
export function fixedRows(count, height) {
  return {
    count,
    total: count * height,
    // Also for `count`: the list's end.
    top: (index) => index * height,
    height: () => height,
    indexAt: (y) => Math.min(count - 1, Math.max(0, Math.floor(y / height))),
  };
}

// Rows whose heights are known from their content; `heights[i]` is row i's height.
export function measuredRows(heights) {
  const count = heights.length;
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i += 1) tops[i + 1] = tops[i] + heights[i];
  return {
    count,
    total: tops[count],
    top: (index) => tops[index],
    height: (index) => heights[index],
    // The last row whose top is at or above y.
    indexAt(y) {
      let low = 0;
      let high = count - 1;
      while (low < high) {
        const mid = (low + high + 1) >> 1;
        if (tops[mid] <= y) low = mid;
        else high = mid - 1;
      }
      return low;
    },
  };
}

// The rows to draw when the viewport shows the list from `top` (in list coordinates: 0 is
// the first row's top; negative while the list starts below the viewport's top) for
// `height` pixels. `end` is exclusive; `before` and `after` are the heights left undrawn.
export function rowWindow(rows, top, height, overscan = OVERSCAN) {
  const { count, total } = rows;
  if (count === 0) return { start: 0, end: 0, before: 0, after: 0 };
  const from = Math.min(total, Math.max(0, top));
  const to = Math.min(total, Math.max(from, top + height));
  const start = Math.max(0, rows.indexAt(from) - overscan);
  const end = Math.min(count, rows.indexAt(to) + 1 + overscan);
  return { start, end, before: rows.top(start), after: total - rows.top(end) };
}

// The scroll position that brings row `index` fully into a viewport of `height` showing the
// list from `scrollTop`, moving as little as possible; null when it is in view already.
export function revealTop(rows, index, scrollTop, height) {
  const top = rows.top(index);
  const bottom = top + rows.height(index);
  if (top < scrollTop) return top;
  if (bottom > scrollTop + height) return Math.max(0, bottom - height);
  return null;
}
