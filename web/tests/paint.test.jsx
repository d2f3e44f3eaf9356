import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render } from '@testing-library/react';
import CountdownRing from '../src/components/CountdownRing.jsx';
import { tickPositions } from '../src/components/TimeRuler.jsx';

describe('time ruler ticks', () => {
  it.each([
    // width, count, current
    [330, 30, 0],
    [330, 30, 29],
    [200, 30, 12],
    [90, 8, 3],
  ])('spread %d px with %d ticks, the current one at %d', (width, count, current) => {
    const ticks = tickPositions(width, count, current);
    expect(ticks).toHaveLength(count);
    expect(ticks[0].x).toBe(0);
    const last = ticks[count - 1];
    expect(last.x + last.width).toBeCloseTo(width, 6);
    expect(ticks[current].width).toBe(2.5);
    expect(ticks.filter((t) => t.width === 1.5)).toHaveLength(count - 1);
    const gaps = ticks.slice(1).map((t, i) => t.x - (ticks[i].x + ticks[i].width));
    for (const gap of gaps) expect(gap).toBeCloseTo(gaps[0], 6);
  });
});

describe('countdown ring', () => {
  let frames;
  let arcs;

  beforeEach(() => {
    vi.useFakeTimers();
    frames = [];
    arcs = [];
    // A hidden window runs no animation frames: the rings must not wait for one.
    vi.stubGlobal('requestAnimationFrame', (callback) => frames.push(callback));
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(() => ({
      setTransform() {},
      clearRect() {},
      beginPath() {},
      stroke() {},
      arc(...args) {
        arcs.push(args);
      },
    }));
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const later = () => vi.advanceTimersByTime(100);

  it('draws the fraction from the top, a little later, and only when it changes', () => {
    const { container, rerender } = render(<CountdownRing fraction={0.5} size={14} />);
    const canvas = container.querySelector('canvas');
    expect(canvas.dataset.fraction).toBe('0.5');
    // Not in the same task as the change: the rings repaint apart from the code card.
    expect(arcs).toHaveLength(0);
    // A render in between (another answer, another row selected) keeps the drawing coming.
    rerender(<CountdownRing fraction={0.5} size={14} />);
    later();
    // The track, then the fill from the top clockwise over half the circle.
    expect(arcs).toHaveLength(2);
    expect(arcs[1][3]).toBeCloseTo(-Math.PI / 2);
    expect(arcs[1][4]).toBeCloseTo(Math.PI / 2);
    expect(canvas.dataset.drawn).toBe('0.5');

    rerender(<CountdownRing fraction={0.5} size={14} />);
    later();
    expect(arcs).toHaveLength(2);

    rerender(<CountdownRing fraction={0} size={14} />);
    later();
    // An empty ring is the track alone.
    expect(arcs).toHaveLength(3);
    expect(canvas.dataset.drawn).toBe('0');
    expect(frames).toHaveLength(0);
  });

  it('forgets the drawing of a ring that goes before it is drawn', () => {
    const { unmount } = render(<CountdownRing fraction={0.5} size={14} />);
    unmount();
    later();
    expect(arcs).toHaveLength(0);
  });
});
