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

  if (!known) return <div className="starting" {...dragRegion} />;
  if (!onboarded) return <Onboarding />;
  return locked ? <LockScreen /> : <Shell />;
}
