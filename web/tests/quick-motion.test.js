import { describe, expect, it } from 'vitest';
import { createPanelMotion } from '../src/quickMotion.js';

// A scripted clock with animation frames that may never come and timers.
function world({ frames = true } = {}) {
  let t = 0;
  let nextId = 1;
  const rafs = new Map();
  const timers = new Map();
  const w = {
    painted: [],
    hides: 0,
    raf: (cb) => {
      const id = nextId++;
      rafs.set(id, cb);
      return id;
    },
    caf: (id) => rafs.delete(id),
    setTimer: (cb, ms) => {
      const id = nextId++;
      timers.set(id, { cb, at: t + ms });
      return id;
    },
    clearTimer: (id) => timers.delete(id),
    now: () => t,
    // Moves the clock by 16 ms: a display frame when frames come, and due timers.
    tick(ms = 16) {
      t += ms;
      if (frames) {
        const due = [...rafs.entries()];
        rafs.clear();
        for (const [, cb] of due) cb(t);
      }
      for (const [id, timer] of [...timers.entries()]) {
        if (timer.at <= t && timers.has(id)) {
          timers.delete(id);
          timer.cb();
        }
      }
    },
    run(ms) {
      for (let i = 0; i < ms / 16; i += 1) w.tick();
    },
    pending: () => rafs.size + timers.size,
  };
  return w;
}

function motionIn(w, reduced = false) {
  return createPanelMotion({
    paint: (p) => w.painted.push(p),
    hide: () => (w.hides += 1),
    reduced: () => reduced,
    windowHeight: () => 800,
    raf: w.raf,
    caf: w.caf,
    setTimer: w.setTimer,
    clearTimer: w.clearTimer,
    now: w.now,
  });
}

describe('quick panel motion', () => {
  it('opens to full width and height and then is open', () => {
    const w = world();
    const m = motionIn(w);
    m.open(300);
    expect(m.phase()).toBe('opening');
    w.run(3000);
    expect(m.phase()).toBe('open');
    expect(m.values()).toEqual({ width: 360, height: 300 });
    expect(w.painted.at(-1).box.opacity).toBe('1.000');
    expect(w.pending()).toBe(0);
  });

  it('completes opening and closing in a window that gets no animation frames', async () => {
    const w = world({ frames: false });
    const m = motionIn(w);
    m.open(300);
    w.run(4000);
    expect(m.phase()).toBe('open');
    let done = false;
    m.close('animated').then(() => (done = true));
    w.run(4000);
    await Promise.resolve();
    expect(m.phase()).toBe('closed');
    expect(w.hides).toBe(1);
    expect(done).toBe(true);
    expect(w.painted.at(-1).path).toBe(null);
  });

  it('jumps without animation under reduced motion and hides only after two frames', async () => {
    const w = world();
    const m = motionIn(w, true);
    m.open(300);
    expect(m.phase()).toBe('open');
    expect(m.values()).toEqual({ width: 360, height: 300 });
    m.close('gentle');
    expect(m.phase()).toBe('closing');
    expect(w.hides).toBe(0);
    w.tick();
    expect(w.hides).toBe(0);
    w.tick();
    expect(w.hides).toBe(1);
    expect(m.phase()).toBe('closed');
  });

  it('does nothing for a close while closed or closing', async () => {
    const w = world();
    const m = motionIn(w);
    await m.close();
    expect(w.hides).toBe(0);
    m.open(300);
    w.run(3000);
    m.close('instant');
    await m.close('animated');
    w.run(100);
    expect(w.hides).toBe(1);
  });

  it('lets an opening during a close start afresh without hiding the window', () => {
    const w = world();
    const m = motionIn(w);
    m.open(300);
    w.run(3000);
    m.close('animated');
    w.run(32);
    m.open(300);
    expect(m.values().width).toBe(0);
    w.run(3000);
    expect(w.hides).toBe(0);
    expect(m.phase()).toBe('open');
  });

  it('follows a height change while open', () => {
    const w = world();
    const m = motionIn(w);
    m.open(300);
    w.run(3000);
    m.resize(161);
    w.run(3000);
    expect(m.values().height).toBe(161);
    const r = world();
    const reduced = motionIn(r, true);
    reduced.open(300);
    reduced.resize(209);
    expect(reduced.values().height).toBe(209);
  });
});
