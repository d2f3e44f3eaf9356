import { useSyncExternalStore } from 'react';

// One shared 100 ms clock for every view that shows a countdown: the rows of a long
// list re-render together on one timer instead of one timer each. It stands still while
// the page is hidden (its window hidden or covered): nobody sees the countdowns then.
const TICK_MS = 100;
const listeners = new Set();
let now = Date.now();
let timer = null;

const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

function tick() {
  now = Date.now();
  listeners.forEach((l) => l());
}

function run() {
  if (timer !== null || listeners.size === 0 || pageHidden()) return;
  tick();
  timer = setInterval(tick, TICK_MS);
}

function halt() {
  if (timer === null) return;
  clearInterval(timer);
  timer = null;
}

if (typeof document !== 'undefined') {
  document.addEventListener('visibilitychange', () => (pageHidden() ? halt() : run()));
}

function subscribe(listener) {
  listeners.add(listener);
  if (timer === null) now = Date.now();
  run();
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) halt();
  };
}

export function useNow() {
  return useSyncExternalStore(subscribe, () => now);
}
