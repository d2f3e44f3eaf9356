import OnboardingBackupPanel from './OnboardingBackupPanel.jsx';
import { O } from '../texts/onboarding.js';
import Phrased from './Phrased.jsx';

export default function OnboardingBackup({ ready, onReady, onNext }) {
  return (
    <>
      <h1 className="onboarding-title">{O.backupTitle}</h1>
      <p className="onboarding-lead">
        <Phrased text={O.backupBody} />
      </p>
      <OnboardingBackupPanel onReady={onReady} />
      <button type="button" className={`button large${ready ? ' primary' : ''}`} onClick={onNext}>
        {ready ? O.next : O.later}
      </button>
    </>
  );
}
