import RestorePanel from './RestorePanel.jsx';
import { O } from '../texts/onboarding.js';
import Phrased from './Phrased.jsx';

export default function OnboardingRestore({ restored, onRestored, onNext }) {
  return (
    <>
      <h1 className="onboarding-title">{O.restoreTitle}</h1>
      <p className="onboarding-lead">
        <Phrased text={O.restoreBody} />
      </p>
      <RestorePanel restored={restored} onRestored={onRestored} />
      <button type="button" className={`button large${restored ? ' primary' : ''}`} onClick={onNext}>
        {restored ? O.next : O.skip}
      </button>
    </>
  );
}
