import { useLayoutEffect, useRef, useState } from 'react';
import { rulerTicks } from '../rules/lifetime.js';
import { canvasContext, useRestyled } from '../paint.js';
import { useCode } from '../hooks/useLifetime.js';
import { W } from '../texts/widgets.js';

const HEIGHT = 22;
const TICK = 1.5;
const TICK_HEIGHT = 0.62;
const CURRENT = 2.5;
const GLOW = 8;
// What the ruler shows for a code without a lifetime (for a moment, while the card changes).
const SPENT = { fraction: 0, seconds: 0, warning: false };

// Where each tick starts: spread over the width like boxes with equal gaps between them,
// the first at the left edge and the last at the right.
export function tickPositions(width, count, current) {
  const widths = Array.from({ length: count }, (_, i) => (i === current ? CURRENT : TICK));
  const gap = count > 1 ? Math.max(0, width - widths.reduce((a, b) => a + b, 0)) / (count - 1) : 0;
  const out = [];
  let x = 0;
  for (let i = 0; i < count; i += 1) {
    out.push({ x, width: widths[i] });
    x += widths[i] + gap;
  }
  return out;
}

// The time ruler: a tick per second of the period (at most 30), the spent ones faint and the
// current one tall, in the accent colour with a glow. Drawn on a canvas, whose colours come
// from the styles: `color` for a tick to come, `border-top-color` for a spent one and
// `outline-color` for the current one. It follows the clock itself, so that the card around it
// renders only when the code changes.
export default function TimeRuler({ id, period }) {
  const life = useCode(id).life ?? SPENT;
  const { count, current } = rulerTicks(period, life.fraction);
  const box = useRef(null);
  const canvas = useRef(null);
  const [width, setWidth] = useState(0);
  const restyled = useRestyled();

  useLayoutEffect(() => {
    const element = box.current;
    if (!element) return undefined;
    const measure = () => setWidth(element.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const warning = Boolean(life.warning);
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element || width <= 0) return;
    const context = canvasContext(element, width, HEIGHT);
    if (!context) return;
    const style = getComputedStyle(element);
    const short = HEIGHT * TICK_HEIGHT;
    const radius = TICK / 2;
    for (const [i, tick] of tickPositions(width, count, current).entries()) {
      context.save();
      if (i === current) {
        context.fillStyle = style.outlineColor;
        context.shadowColor = style.outlineColor;
        context.shadowBlur = GLOW;
        context.beginPath();
        context.roundRect(tick.x, 0, tick.width, HEIGHT, radius);
      } else {
        context.fillStyle = i < current ? style.borderTopColor : style.color;
        context.beginPath();
        context.roundRect(tick.x, (HEIGHT - short) / 2, tick.width, short, radius);
      }
      context.fill();
      context.restore();
    }
  }, [width, count, current, warning, restyled]);

  return (
    <div
      ref={box}
      className={`ruler${warning ? ' warn' : ''}`}
      role="progressbar"
      aria-label={W.remaining}
      aria-valuemin={0}
      aria-valuemax={period}
      aria-valuenow={life.seconds}
      aria-valuetext={`${W.remainingPrefix}${life.seconds}${W.remainingSuffix}`}
    >
      <canvas ref={canvas} data-ticks={count} data-current={current} />
    </div>
  );
}
