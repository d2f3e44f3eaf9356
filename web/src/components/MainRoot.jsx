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
  const [wasLocked, setWasLocked] = useState(locked);
  const [revealing, setRevealing] = useState(false);
  if (locked !== wasLocked) {
    setWasLocked(locked);
    setRevealing(!locked && onboarded);
  }
  const gone = useCallback(() => setRevealing(false), []);

  if (!known) return <div className="starting" {...dragRegion} />;
  if (!onboarded) return <Onboarding />;
  if (locked) return <LockScreen />;
  return (
    <>
      <Shell revealing={revealing} />
      {revealing && <LockScreen leaving onGone={gone} />}
    </>
  );
}
