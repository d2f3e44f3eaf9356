import {
  CLOSING,
  FALLBACK_MS,
  FOLLOW,
  OPENING,
  PANEL_WIDTH,
  advance,
  contentBox,
  neckSize,
  outlinePath,
  settled,
  spring,
} from './rules/quick.js';

// The quick panel's shape over time: two springs, the phases, and frame scheduling on
// the display's animation frame with a 48 ms fallback timer, so that the motion also
// completes in a window that gets no frames. `paint` receives the outline and the
// content box; `hide` is called once a close has finished.
export function createPanelMotion({
  paint,
  hide,
  reduced = () => false,
  windowHeight = () => 600,
  raf = (cb) => requestAnimationFrame(cb),
  caf = (id) => cancelAnimationFrame(id),
  setTimer = (cb, ms) => setTimeout(cb, ms),
  clearTimer = (id) => clearTimeout(id),
  now = () => performance.now(),
}) {
  const width = spring(0, 0, 300, 24);
  const height = spring(0, 0, 220, 24);
  let heightDelay = 0;
  let phase = 'closed';
  let panelH = 200;
  let threshold = OPENING.threshold;
  let snap = OPENING.snap;
  let last = 0;
  let running = false;
  let onStop = null;
  // Raised by every opening and close: a pending frame or finish of an earlier
  // transition sees a different value and does nothing.
  let generation = 0;
  let pending = null;

  function cancelPending() {
    if (!pending) return;
    caf(pending.frame);
    clearTimer(pending.timer);
    pending = null;
  }

  // Runs `cb` on the next animation frame, or after the fallback time when none comes;
  // only one of the two runs.
  function nextFrame(cb) {
    cancelPending();
    const entry = {};
    const run = (time) => {
      if (pending !== entry) return;
      pending = null;
      caf(entry.frame);
      clearTimer(entry.timer);
      cb(time ?? now());
    };
    entry.frame = raf((t) => run(t));
    entry.timer = setTimer(() => run(now()), FALLBACK_MS);
    pending = entry;
  }

  function draw() {
    const cy = windowHeight() / 2;
    const w = width.value;
    const h = height.value;
    paint({
      path: outlinePath(w, h, cy, neckSize(width.velocity)),
      box: contentBox(w, h, cy, panelH, threshold),
    });
  }

  function stop() {
    running = false;
    width.value = width.target;
    height.value = height.target;
    width.velocity = 0;
    height.velocity = 0;
    heightDelay = 0;
    draw();
    const done = onStop;
    onStop = null;
    done?.();
  }

  function frame(time) {
    const dt = Math.max(0, (time - last) / 1000);
    last = time;
    heightDelay = advance(width, height, heightDelay, dt);
    draw();
    const snapped = phase === 'closing' && width.target === 0 && width.value < snap;
    if (snapped || (settled(width) && settled(height) && heightDelay === 0)) {
      stop();
      return;
    }
    nextFrame(frame);
  }

  function animate(done) {
    onStop = done;
    if (!running) {
      running = true;
      last = now();
      nextFrame(frame);
    }
  }

  function halt() {
    cancelPending();
    running = false;
    onStop = null;
  }

  function open(height_) {
    generation += 1;
    halt();
    panelH = height_;
    phase = 'opening';
    threshold = OPENING.threshold;
    snap = OPENING.snap;
    if (reduced()) {
      Object.assign(width, spring(PANEL_WIDTH, PANEL_WIDTH, OPENING.width.stiffness, OPENING.width.damping));
      Object.assign(height, spring(panelH, panelH, OPENING.height.stiffness, OPENING.height.damping));
      phase = 'open';
      draw();
      return;
    }
    Object.assign(width, spring(OPENING.width.from, PANEL_WIDTH, OPENING.width.stiffness, OPENING.width.damping));
    Object.assign(
      height,
      spring(panelH * OPENING.height.fromShare, panelH, OPENING.height.stiffness, OPENING.height.damping),
    );
    heightDelay = OPENING.height.delay;
    draw();
    const mine = generation;
    animate(() => {
      if (generation === mine) phase = 'open';
    });
  }

  // Finish of a close: nothing shown, two frames for the window to paint that, then
  // closed and hidden. A later opening cancels it.
  function finish(mine, resolve) {
    width.value = 0;
    height.value = 0;
    width.velocity = 0;
    height.velocity = 0;
    draw();
    nextFrame(() =>
      nextFrame(() => {
        if (generation !== mine) return;
        phase = 'closed';
        hide();
        resolve();
      }),
    );
  }

  // mode: 'animated', 'gentle' or 'instant'. Resolves once the window is hidden (or at
  // once when already closed or closing).
  function close(mode = 'animated') {
    if (phase === 'closed' || phase === 'closing') return Promise.resolve();
    generation += 1;
    const mine = generation;
    halt();
    phase = 'closing';
    return new Promise((resolve) => {
      if (mode === 'instant' || reduced()) {
        width.target = 0;
        height.target = 0;
        finish(mine, resolve);
        return;
      }
      const c = CLOSING[mode] ?? CLOSING.animated;
      Object.assign(width, { target: 0, stiffness: c.width[0], damping: c.width[1] });
      Object.assign(height, { target: panelH * 0.3, stiffness: c.height[0], damping: c.height[1] });
      heightDelay = 0;
      threshold = c.threshold;
      snap = c.snap;
      animate(() => {
        if (generation === mine) finish(mine, resolve);
      });
    });
  }

  // The content's wanted height or the window changed.
  function resize(height_) {
    panelH = height_;
    if (phase !== 'opening' && phase !== 'open') return;
    if (reduced()) {
      height.value = panelH;
      height.target = panelH;
      height.velocity = 0;
      draw();
      return;
    }
    Object.assign(height, { target: panelH, stiffness: FOLLOW.stiffness, damping: FOLLOW.damping });
    if (running) return;
    animate(null);
  }

  return {
    open,
    close,
    resize,
    phase: () => phase,
    values: () => ({ width: width.value, height: height.value }),
    dispose: halt,
  };
}
