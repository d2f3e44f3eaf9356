import { useCallback, useLayoutEffect, useState } from 'react';
import Icon from './Icon.jsx';
import OnboardingDigits from './OnboardingDigits.jsx';
import OnboardingRoute from './OnboardingRoute.jsx';
import OnboardingIntro from './OnboardingIntro.jsx';
import OnboardingBackup from './OnboardingBackup.jsx';
import OnboardingRestore from './OnboardingRestore.jsx';
import OnboardingLock from './OnboardingLock.jsx';
import { dragRegion } from '../drag.js';
import { ROUTE_STEPS } from '../rules/onboarding.js';
import { O } from '../texts/onboarding.js';
import { useWindowFocused } from '../hooks/useWindowFocused.js';

// The main window until onboarding is finished. Route and step live here only: a reload
// begins again at the route choice.
export default function Onboarding() {
  const [route, setRoute] = useState(null);
  const [index, setIndex] = useState(0);
  const [backupReady, setBackupReady] = useState(false);
  const [restored, setRestored] = useState(null);
  const onReady = useCallback((ready) => setBackupReady(ready), []);

  // The screen is opaque over the whole window: the window's background picture under it
  // would only be scaled and painted again, unseen, at every step of the drifting digits.
  useLayoutEffect(() => {
    document.body.classList.add('covered');
    return () => document.body.classList.remove('covered');
  }, []);

  const focused = useWindowFocused();
  const steps = route ? ROUTE_STEPS[route] : [];
  const step = route ? steps[index] : 'route';
  const next = () => setIndex((i) => Math.min(i + 1, steps.length - 1));
  const back = () => {
    if (index === 0) setRoute(null);
    else setIndex(index - 1);
  };

  let content;
  if (step === 'route') {
    content = (
      <OnboardingRoute
        onChoose={(r) => {
          setRoute(r);
          setIndex(0);
        }}
      />
    );
  } else if (step === 'intro') {
    content = <OnboardingIntro onNext={next} />;
  } else if (step === 'backup') {
    content = <OnboardingBackup ready={backupReady} onReady={onReady} onNext={next} />;
  } else if (step === 'restore') {
    content = <OnboardingRestore restored={restored} onRestored={setRestored} onNext={next} />;
  } else {
    content = <OnboardingLock />;
  }

  return (
    <div className={`onboarding${focused ? '' : ' resting'}`} {...dragRegion}>
      <OnboardingDigits />
      {route && (
        <button type="button" className="onboarding-back" onClick={back}>
          <Icon name="chevronLeft" size={15} />
          <span>{O.back}</span>
        </button>
      )}
      <div className="onboarding-card" key={`${route ?? 'none'}-${step}`} data-step={step}>
        {content}
      </div>
    </div>
  );
}
