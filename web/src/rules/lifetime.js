export const WARNING_SECONDS = 5;

// Whether a code has a lifetime at all: false for a counter-based code and for none.
export function hasLifetime(codeView) {
  return Boolean(codeView && codeView.remainingMs != null && codeView.period);
}

// What a view shows of a code's lifetime at `now`, interpolated from the `codes` answer that
// brought the view (its `at`, else `codesAt`); null for a counter-based code and for an
// account without a code.
export function lifetime(codeView, codesAt, now) {
  if (!hasLifetime(codeView)) return null;
  // A clock read just before the answer arrived must not add time back.
  const elapsed = Math.max(0, now - (codeView.at ?? codesAt));
  const remainingMs = Math.max(0, codeView.remainingMs - elapsed);
  const periodMs = codeView.period * 1000;
  const fraction = Math.min(1, remainingMs / periodMs);
  const seconds = Math.ceil(remainingMs / 1000);
  // What the ring draws: the whole seconds shown, so that it moves once a second, when the
  // count changes, and not at every tick of the clock.
  const shownFraction = Math.min(1, (seconds * 1000) / periodMs);
  return { remainingMs, fraction, shownFraction, seconds, warning: seconds <= WARNING_SECONDS };
}

export const MAX_TICKS = 30;

// The time ruler: as many ticks as seconds in the period, at most 30; the current one is
// where the elapsed fraction falls, never past the last.
export function rulerTicks(periodSeconds, fraction) {
  const count = Math.max(1, Math.min(MAX_TICKS, Math.floor(periodSeconds)));
  const current = Math.min(count - 1, Math.floor(count * (1 - fraction)));
  return { count, current };
}
