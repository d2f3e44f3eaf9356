import RouteChoice from './RouteChoice.jsx';
import { O } from '../texts/onboarding.js';
import markUrl from '../assets/mark.png';
import Phrased from './Phrased.jsx';

export default function OnboardingRoute({ onChoose }) {
  return (
    <>
      <img className="onboarding-mark" src={markUrl} alt="" draggable={false} />
      <h1 className="onboarding-title">{O.welcome}</h1>
      <p className="onboarding-lead">
        <Phrased text={O.welcomeBody} />
      </p>
      <div className="route-choices">
        <RouteChoice icon="plusCircle" title={O.newTitle} detail={O.newDetail} onClick={() => onChoose('new')} />
        <RouteChoice
          icon="downCircle"
          title={O.returningTitle}
          detail={O.returningDetail}
          onClick={() => onChoose('returning')}
        />
      </div>
    </>
  );
}
