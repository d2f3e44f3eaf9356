import { useSyncExternalStore } from 'react';

// Whether this window has the keyboard focus. Ambient motion rests while the user works in
// another window, where nobody watches it and every step would still repaint the whole window:
// a locked window mostly sits behind the app the user went to, since leaving is what locks it.
function subscribe(listener) {
  window.addEventListener('focus', listener);
  window.addEventListener('blur', listener);
  return () => {
    window.removeEventListener('focus', listener);
    window.removeEventListener('blur', listener);
  };
}

const focused = () => document.hasFocus();

export function useWindowFocused() {
  return useSyncExternalStore(subscribe, focused);
}
