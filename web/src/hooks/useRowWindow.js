import { useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { OVERSCAN, revealTop, rowWindow } from '../rules/rowWindow.js';

function scrolls(element) {
  const { overflowY } = getComputedStyle(element);
  return overflowY === 'auto' || overflowY === 'scroll';
}

// The element whose scrolling moves the list: the list itself, or its nearest ancestor
// that scrolls (the body of a sheet).
function findScroller(list, scrollsItself) {
  if (scrollsItself) return list;
  for (let node = list.parentElement; node && node !== document.body; node = node.parentElement) {
    if (scrolls(node)) return node;
  }
  return document.scrollingElement ?? document.documentElement;
}

// Before the first layout (and where there is none) the viewport is taken to be the
// window: enough rows for any real viewport, still a small part of a long list.
function viewportHeight(scroller) {
  return scroller.clientHeight || window.innerHeight || 800;
}

// Where the viewport lies in list coordinates (0 at the first row's top).
function viewOf(list, scroller) {
  if (list === scroller) return { top: scroller.scrollTop, height: viewportHeight(scroller) };
  const top = scroller.getBoundingClientRect().top + scroller.clientTop - list.getBoundingClientRect().top;
  return { top, height: viewportHeight(scroller) };
}

const same = (a, b) => a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;

// Draws only the rows of `rows` (fixedRows or measuredRows) that meet the viewport. Gives
// the ref for the list element, the window of rows to draw, and `reveal(index)`, which
// scrolls the list just enough to show that row whole. `scrollsItself`: the list element
// is its own scroller; otherwise its nearest scrolling ancestor is.
export function useRowWindow(rows, { scrollsItself = false, overscan = OVERSCAN } = {}) {
  const [list, setList] = useState(null);
  const scroller = useMemo(() => (list ? findScroller(list, scrollsItself) : null), [list, scrollsItself]);
  // The last measured viewport; a scroll re-renders only when it changes the rows drawn.
  const view = useRef({ top: 0, height: 0 });
  const [, setMoves] = useState(0);
  const range = rowWindow(rows, view.current.top, view.current.height || window.innerHeight || 800, overscan);
  const drawn = useRef(range);
  drawn.current = range;
  const rowsRef = useRef(rows);
  rowsRef.current = rows;

  const update = useCallback(() => {
    if (!scroller) return;
    view.current = viewOf(list, scroller);
    const next = rowWindow(rowsRef.current, view.current.top, view.current.height, overscan);
    if (!same(next, drawn.current)) setMoves((n) => n + 1);
  }, [list, scroller, overscan]);

  // Scrolling and resizing move the window; a new list (another filter, a search) may have
  // made the browser clamp the scroll position, so it is read again after every change.
  useLayoutEffect(() => {
    if (!scroller) return undefined;
    scroller.addEventListener('scroll', update, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(update) : null;
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener('scroll', update);
      resize?.disconnect();
    };
  }, [scroller, update]);
  useLayoutEffect(update, [update, rows]);

  const reveal = useCallback(
    (index) => {
      if (!scroller || index < 0 || index >= rowsRef.current.count) return;
      const now = viewOf(list, scroller);
      const top = revealTop(rowsRef.current, index, now.top, now.height);
      if (top != null) scroller.scrollTop += top - now.top;
      update();
    },
    [list, scroller, update],
  );

  return { ref: setList, range, reveal };
}
