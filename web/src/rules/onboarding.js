// The onboarding's routes and its drifting lines of digits.

export const ROUTE_STEPS = {
  new: ['intro', 'backup', 'lock'],
  returning: ['restore', 'lock'],
};

export const DIGIT_LINES = 14;
export const DIGITS_PER_LINE = 48;
export const DRIFT_SECONDS = 40;
export const LINE_OFFSET_SECONDS = 1.7;

// Line t: its n-th digit is (n × 7 + t × 13) mod 10, digits separated by blanks.
export function digitLine(t) {
  const digits = [];
  for (let n = 0; n < DIGITS_PER_LINE; n += 1) digits.push((n * 7 + t * 13) % 10);
  return digits.join(' ');
}

export function digitLineOpacity(t) {
  return 0.05 + (t % 4) * 0.03;
}

// Where the fade towards the bottom starts, as a share of the block's height.
export const FADE_FROM = 0.4;

// How much of line t the fade towards the bottom leaves: all of it down to FADE_FROM, then
// less and less to nothing at the bottom, taken at the line's middle (the lines are spread
// evenly, each in the middle of its share of the height). Each line carries its own part of
// the fade in its colour: a veil over the block would be repainted with the whole window at
// every step of the drift.
export function digitLineFade(t) {
  const middle = (t + 0.5) / DIGIT_LINES;
  return Math.min(1, Math.max(0, (1 - middle) / (1 - FADE_FROM)));
}

// The drift advances in whole steps, all lines at the same moments: one repaint of the
// window per step instead of one per line, and one a second (a couple of characters) instead
// of one per frame: each step repaints the whole window.
export const DRIFT_STEPS = 40;

// A line's delay moved to the nearest whole step, so that its steps fall with the others'.
export function steppedDelay(seconds) {
  const step = DRIFT_SECONDS / DRIFT_STEPS;
  return Math.round(seconds / step) * step;
}

// Successive lines drift in opposite directions, each further into its cycle.
export function digitLineMotion(t) {
  return { reverse: t % 2 === 1, delaySeconds: -(t * LINE_OFFSET_SECONDS) };
}
