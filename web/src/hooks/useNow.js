import { useSyncExternalStore } from 'react';

// One shared clock for every view that shows a countdown: the rows of a long list re-render
// together on one timer instead of one timer each. What the views show of a code's life
// changes once a second, when the codes' seconds turn over (their periods start on whole
// seconds), so the clock ticks just after each whole second rather than every 100 ms. It
// stands still while the page is hidden (its window hidden or covered): nobody sees the
// countdowns then.
const AFTER_SECOND_MS = 20;
const listeners = new Set();
let now = Date.now();
let timer = null;

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

function tick() {
  now = Date.now();
  listeners.forEach((l) => l());
}

// One chain of timeouts at a time: a view that unsubscribes and subscribes again while the
// listeners run stops this chain and starts another, which then carries on alone.
function schedule() {
  const id = setTimeout(() => {
    if (timer !== id) return;
    tick();
    if (timer === id) schedule();
  }, 1000 - (Date.now() % 1000) + AFTER_SECOND_MS);
  timer = id;
}

function run() {
  if (timer !== null || listeners.size === 0 || pageHidden()) return;
  now = Date.now();
  schedule();
}

function halt() {
  if (timer === null) return;
  clearTimeout(timer);
  timer = null;
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => {
    if (pageHidden()) {
      halt();
    } else if (timer === null && listeners.size > 0) {
      run();
      listeners.forEach((l) => l());
    }
  });
}

function subscribe(listener) {
  listeners.add(listener);
  run();
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) halt();
  };
}

// Runs `listener` at each tick of the clock (and once as the page is shown again); returns what
// stops it. Work that must happen once a second rides on the same wake-up as the countdowns.
export const onTick = subscribe;

export function useNow() {
  return useSyncExternalStore(subscribe, () => now);
}

// One value read from the clock (a number, a boolean, a text): the view renders again when
// that value changes, not at every tick.
export function useClock(read) {
  return useSyncExternalStore(subscribe, () => read(now));
}
