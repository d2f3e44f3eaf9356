import { useCallback, useEffect, useRef, useState } from 'react';
import Icon from './Icon.jsx';
import LockBadge from './LockBadge.jsx';
import { useStore } from '../store/index.js';
import { client } from '../client.js';
import { dragRegion } from '../drag.js';
import { errorMessage, errorText } from '../rules/errors.js';
import { L } from '../texts/lock.js';
import { useWindowFocused } from '../hooks/useWindowFocused.js';

// Longest time the leaving screen stays, when its fade-out never reports its end
// (reduced motion, or a hidden window that runs no animations).
export const LEAVE_MS = 900;

// The lock screen. `compact` is the quick panel's form; `leaving` keeps it up while the
// shell appears behind it after an unlock, and `onGone` removes it.
export default function LockScreen({ compact = false, leaving = false, onGone }) {
  const biometry = useStore((s) => s.app?.biometry);
  const canAuthenticate = useStore((s) => Boolean(s.app?.canAuthenticate));
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const [failures, setFailures] = useState(0);
  // Refs, not state: two Returns in one frame must send one request, and the automatic
  // prompt must survive strict mode's second effect run.
  const busyRef = useRef(false);
  const prompted = useRef(false);
  const leavingRef = useRef(leaving);
  leavingRef.current = leaving;
  const buttonRef = useRef(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const unlock = useCallback(async () => {
    if (busyRef.current || leavingRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setMessage('');
    try {
      await client.unlock();
    } catch (error) {
      if (mounted.current && errorText(error) !== 'authCancelled') {
        setMessage(errorMessage(error));
        setFailures((n) => n + 1);
      }
    }
    busyRef.current = false;
    if (mounted.current) setBusy(false);
  }, []);

  // Return anywhere in the window unlocks as the button does.
  useEffect(() => {
    const onKey = (e) => {
      if (e.key !== 'Enter' || e.isComposing || leavingRef.current) return;
      e.preventDefault();
      unlock();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [unlock]);

  // The unlock button takes the focus once the screen is shown in a window that has it: at once,
  // or at the window's next focus. The engine keeps for good an element that was focused while
  // its window was in the background, and with it the whole screen: the hidden quick panel
  // mounts one at every lock, so that would be one more kept screen per lock.
  useEffect(() => {
    if (leaving) return undefined;
    const take = () => buttonRef.current?.focus();
    if (document.hasFocus()) {
      take();
      return undefined;
    }
    window.addEventListener('focus', take);
    return () => window.removeEventListener('focus', take);
  }, [leaving]);

  // The automatic prompt: once per shown screen, and only when the window has the
  // keyboard focus, so that a window in the background does not raise a prompt.
  useEffect(() => {
    if (compact || leaving || !canAuthenticate || prompted.current) return undefined;
    const start = () => {
      if (prompted.current) return;
      prompted.current = true;
      unlock();
    };
    if (document.hasFocus()) {
      start();
      return undefined;
    }
    window.addEventListener('focus', start);
    return () => window.removeEventListener('focus', start);
  }, [compact, leaving, canAuthenticate, unlock]);

  useEffect(() => {
    if (!leaving) return undefined;
    const timer = setTimeout(() => onGone?.(), LEAVE_MS);
    return () => clearTimeout(timer);
  }, [leaving, onGone]);

  const focused = useWindowFocused();
  const touchId = biometry === 'touchId';
  const label = busy ? L.busy : touchId ? L.touchId : L.password;
  const classes = [
    'lock-screen',
    compact ? 'compact' : 'full',
    leaving ? 'leaving' : '',
    busy ? 'waiting' : '',
    focused ? '' : 'resting',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      className={classes}
      {...dragRegion}
      onAnimationEnd={(e) => {
        if (leaving && e.target === e.currentTarget && e.animationName === 'lock-leave') onGone?.();
      }}
    >
      {!compact && <div className="lock-aura" aria-hidden="true" />}
      <div className={`lock-card${failures > 0 ? ` shake-${failures % 2}` : ''}`}>
        <LockBadge compact={compact} open={leaving} />
        <h1 className="lock-title">{leaving ? L.unlocked : L.locked}</h1>
        <button
          ref={buttonRef}
          type="button"
          className={`unlock-button${busy ? ' busy' : ''}`}
          disabled={busy || leaving}
          onClick={unlock}
        >
          <Icon name={touchId ? 'fingerprint' : 'lock'} size={17} />
          <span>{label}</span>
        </button>
        {message ? (
          <p className="lock-hint error" role="alert">
            {message}
          </p>
        ) : (
          <p className="lock-hint">{L.returnHint}</p>
        )}
      </div>
    </div>
  );
}
