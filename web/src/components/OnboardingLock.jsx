import { useState } from 'react';
import Icon from './Icon.jsx';
import Switch from './Switch.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { errorMessage, errorText } from '../rules/errors.js';
import { O } from '../texts/onboarding.js';
import Phrased from './Phrased.jsx';

export default function OnboardingLock() {
  const touchId = useStore((s) => s.app?.biometry === 'touchId');
  const canAuthenticate = useStore((s) => Boolean(s.app?.canAuthenticate));
  const [on, setOn] = useState(true);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState('');
  const title = touchId ? O.lockTouchId : O.lockPassword;

  const finish = async () => {
    if (busy) return;
    setBusy(true);
    setMessage('');
    try {
      await client.finishOnboarding(on && canAuthenticate);
      setBusy(false);
      await appStore.refreshState();
    } catch (error) {
      setBusy(false);
      if (errorText(error) !== 'authCancelled') setMessage(errorMessage(error));
    }
  };

  return (
    <>
      <h1 className="onboarding-title">{O.lockTitle}</h1>
      <p className="onboarding-lead">
        <Phrased text={O.lockBody} />
      </p>
      <div className="lock-option">
        <span className="route-icon">
          <Icon name={touchId ? 'fingerprint' : 'lock'} size={20} />
        </span>
        <span className="route-text">
          <span className="route-title">{title}</span>
          <span className="route-detail">
            <Phrased text={canAuthenticate ? O.lockCan : O.lockCannot} />
          </span>
        </span>
        <Switch checked={on && canAuthenticate} disabled={!canAuthenticate} onChange={setOn} label={title} />
      </div>
      {message && (
        <div className="error-box" role="alert">
          {message}
        </div>
      )}
      <button type="button" className="button primary large" disabled={busy} onClick={finish}>
        {O.start}
      </button>
      <p className="onboarding-foot">{O.footNote}</p>
    </>
  );
}
