import { useSyncExternalStore } from 'react';
import { createAppStore } from './appStore.js';
import { client } from '../client.js';

function localStore() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const appStore = createAppStore({ client, storage: localStore() });

// Reads one slice of the window's state; re-renders only when that slice changes.
export function useStore(selector) {
  return useSyncExternalStore(appStore.subscribe, () => selector(appStore.getState()));
}

export { isOpen } from './appStore.js';
