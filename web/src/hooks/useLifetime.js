import { useStore } from '../store/index.js';
import { lifetime } from '../rules/lifetime.js';
import { useNow } from './useNow.js';

// The code of one account with its lifetime, re-computed every 100 ms.
export function useCode(id) {
  const code = useStore((s) => s.codes[id] ?? null);
  const codesAt = useStore((s) => s.codesAt);
  const now = useNow();
  return { code, life: lifetime(code, codesAt, now) };
}
