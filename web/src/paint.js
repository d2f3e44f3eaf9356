import { useEffect, useReducer } from 'react';

// Small drawings that change every second (the countdown rings and the time ruler) are
// painted on canvases. Redrawing a canvas only repaints its own box, whereas changing an SVG
// attribute or an element's size needs a new layout, and the engine then repaints whole panes
// of text, shadows and gradients on the CPU every second.

const schemeQuery =
  typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)')
    : null;

// A number that changes whenever the page's colours may have changed (light and dark mode):
// a drawing that reads its colours from the styles draws again when it does.
export function useRestyled() {
  const [restyled, restyle] = useReducer((n) => n + 1, 0);
  useEffect(() => {
    if (!schemeQuery) return undefined;
    schemeQuery.addEventListener('change', restyle);
    return () => schemeQuery.removeEventListener('change', restyle);
  }, []);
  return restyled;
}

// The canvas's 2D context with its backing store sized for the screen and the transform set so
// that drawing is in CSS pixels; null where canvases do not draw (tests without a renderer).
export function canvasContext(canvas, width, height) {
  const context = canvas?.getContext?.('2d');
  if (!context) return null;
  const ratio = typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1;
  const w = Math.max(1, Math.round(width * ratio));
  const h = Math.max(1, Math.round(height * ratio));
  if (canvas.width !== w || canvas.height !== h) {
    canvas.width = w;
    canvas.height = h;
  } else {
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.clearRect(0, 0, w, h);
  }
  context.setTransform(w / width, 0, 0, h / height, 0, 0);
  return context;
}

// Drawings that may wait: they are painted together a little after the change that asked for
// them, so that the many small boxes of the list's rings do not join the same repaint as the
// code card's (the engine paints the bounding box of more than ten changed boxes, which would
// span both panes). The latest drawing of each canvas wins. A timer, not an animation frame:
// a window that is hidden keeps its frame callbacks, and with them every canvas that waits to
// be drawn, for as long as it stays hidden.
const LATER_MS = 40;
const later = new Map();
let laterTimer = null;

function flushLater() {
  laterTimer = null;
  const drawings = [...later.values()];
  later.clear();
  drawings.forEach((draw) => draw());
}

export function paintLater(canvas, draw) {
  later.set(canvas, draw);
  if (laterTimer === null) laterTimer = setTimeout(flushLater, LATER_MS);
}

// Forgets a canvas's waiting drawing (the canvas is going away).
export function cancelPaint(canvas) {
  later.delete(canvas);
}
