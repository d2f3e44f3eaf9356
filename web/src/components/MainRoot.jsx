import { useCallback, useState } from 'react';
import Shell from './Shell.jsx';
import LockScreen from './LockScreen.jsx';
import Onboarding from './Onboarding.jsx';
import { useStore } from '../store/index.js';
import { dragRegion } from '../drag.js';

// The main window's root view, chosen from the core's last state answer.
export default function MainRoot() {
  const known = useStore((s) => s.app !== null);
  const onboarded = useStore((s) => Boolean(s.app?.onboarded));
  const locked = useStore((s) => Boolean(s.app?.locked));
  // After an unlock the lock screen stays on top in its leaving form while the shell
  // appears behind it; worked out during render so that no frame shows the bare shell.
  // Each lock gets a screen of its own (a new automatic prompt); the screen that leaves is the
  // very one that was shown while locked, so its open padlock and fade-out play from there.
  const [wasLocked, setWasLocked] = useState(locked);
  const [revealing, setRevealing] = useState(false);
  const [lockCount, setLockCount] = useState(0);
  if (locked !== wasLocked) {
    setWasLocked(locked);
    setRevealing(!locked && onboarded);
    if (locked) setLockCount((n) => n + 1);
  }
  const gone = useCallback(() => setRevealing(false), []);

  if (!known) return <div className="starting" {...dragRegion} />;
  if (!onboarded) return <Onboarding />;
  // One shape for both states: the shell and the screen keep their places, so the screen is
  // not mounted afresh when the vault opens.
  return (
    <>
      {!locked && <Shell revealing={revealing} />}
      {(locked || revealing) && <LockScreen key={lockCount} leaving={!locked} onGone={gone} />}
    </>
  );
}
