import Icon from './Icon.jsx';
import { useStore } from '../store/index.js';
import { hotkeyCaps, STANDARD_HOTKEY } from '../rules/hotkey.js';
import { joinKeys } from '../rules/keyNames.js';
import { O } from '../texts/onboarding.js';
import markUrl from '../assets/mark.png';
import Phrased from './Phrased.jsx';

export default function OnboardingIntro({ onNext }) {
  const shortcut = useStore((s) => s.app?.shortcut ?? STANDARD_HOTKEY);
  return (
    <>
      <img className="onboarding-mark" src={markUrl} alt="" draggable={false} />
      <h1 className="onboarding-title">{O.introTitle}</h1>
      <p className="onboarding-lead">
        <Phrased text={O.introBody} />
      </p>
      <ul className="intro-points">
        <li>
          <Icon name="scan" size={18} />
          <span>{O.introScan}</span>
        </li>
        <li>
          <Icon name="bolt" size={18} />
          <span>
            {joinKeys(hotkeyCaps(shortcut))}
            {O.introQuickSuffix}
          </span>
        </li>
        <li>
          <Icon name="clock" size={18} />
          <span>{O.introClear}</span>
        </li>
      </ul>
      <button type="button" className="button primary large" autoFocus onClick={onNext}>
        {O.next}
      </button>
    </>
  );
}
