import { useStore } from '../store/index.js';
import { hasLifetime, lifetime } from '../rules/lifetime.js';
import { useClock, useNow } from './useNow.js';

// The code of one account with its lifetime, re-computed at every tick of the clock.
export function useCode(id) {
  const code = useStore((s) => s.codes[id] ?? null);
  const codesAt = useStore((s) => s.codesAt);
  const now = useNow();
  return { code, life: lifetime(code, codesAt, now) };
}

// One value of an account's code lifetime, picked by `pick` from the lifetime (null for a
// counter-based code or none): the view renders again only when that value changes. The
// views that show a code take what changes every second this way, in small parts of their
// own, so that a tick of the clock renders those parts and not the whole card or row.
export function useLife(id, pick) {
  const code = useStore((s) => s.codes[id] ?? null);
  const codesAt = useStore((s) => s.codesAt);
  return useClock((now) => pick(lifetime(code, codesAt, now)));
}

// What a code view shows outside its countdown: the code, whether it runs on time (it has a
// countdown) and whether it is in its last seconds.
export function useCodeLook(id) {
  const code = useStore((s) => s.codes[id] ?? null);
  const timed = hasLifetime(code);
  const warning = useLife(id, (life) => Boolean(life?.warning));
  return { code, timed, warning };
}
