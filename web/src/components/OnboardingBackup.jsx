import OnboardingBackupPanel from './OnboardingBackupPanel.jsx';
import { O } from '../texts/onboarding.js';

export default function OnboardingBackup({ ready, onReady, onNext }) {
  return (
    <>
      <h1 className="onboarding-title">{O.backupTitle}</h1>
      <p className="onboarding-lead">{O.backupBody}</p>
      <OnboardingBackupPanel onReady={onReady} />
      <button type="button" className={`button large${ready ? ' primary' : ''}`} onClick={onNext}>
        {ready ? O.next : O.later}
      </button>
    </>
  );
}
