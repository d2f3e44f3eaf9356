import { useEffect, useLayoutEffect, useRef } from 'react';
import { cancelPaint, canvasContext, paintLater, useRestyled } from '../paint.js';
import { useLife } from '../hooks/useLifetime.js';

const STROKE = 2.2;
const TRACK_OPACITY = 0.2;

// The ring of a code's remaining time, drawn on a canvas: the track in the text colour at
// 20 %, the fill from the top, clockwise, in the ring's `outline-color` (set by the styles:
// accent, warning or white on a selected row). The fraction to draw is kept on the element as
// `data-fraction`, the one drawn last as `data-drawn`.
export default function CountdownRing({ fraction, warning = false, size = 16 }) {
  const ref = useRef(null);
  const drawn = useRef('');
  const restyled = useRestyled();
  useEffect(() => {
    const canvas = ref.current;
    return () => cancelPaint(canvas);
  }, []);

  // After every render: a new fraction, a row that became selected or a new colour scheme all
  // show in the computed colours, and only a change is drawn.
  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    const style = getComputedStyle(canvas);
    const track = style.color;
    const fill = style.outlineColor;
    const key = `${fraction}|${track}|${fill}|${size}|${restyled}`;
    if (key === drawn.current) return;
    drawn.current = key;
    paintLater(canvas, () => {
      const context = canvasContext(canvas, size, size);
      if (!context) return;
      // What the canvas shows, for anyone checking that the ring has caught up.
      canvas.dataset.drawn = String(fraction);
      const mid = size / 2;
      const r = (size - 3) / 2;
      context.lineWidth = STROKE;
      context.globalAlpha = TRACK_OPACITY;
      context.strokeStyle = track;
      context.beginPath();
      context.arc(mid, mid, r, 0, 2 * Math.PI);
      context.stroke();
      if (fraction <= 0) return;
      context.globalAlpha = 1;
      context.strokeStyle = fill;
      context.lineCap = 'round';
      context.beginPath();
      context.arc(mid, mid, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.min(1, fraction));
      context.stroke();
    });
  });

  return (
    <canvas
      ref={ref}
      className={`ring${warning ? ' warn' : ''}`}
      style={{ width: size, height: size }}
      data-fraction={fraction}
      aria-hidden="true"
    />
  );
}

// The ring of an account's code: the only part of a row that follows the clock.
export function CodeRing({ id, warning, size }) {
  const fraction = useLife(id, (life) => life?.shownFraction ?? 0);
  return <CountdownRing fraction={fraction} warning={warning} size={size} />;
}
