import Icon from './Icon.jsx';
import { O } from '../texts/onboarding.js';
import markUrl from '../assets/mark.png';

function Choice({ icon, title, detail, onClick }) {
  return (
    <button type="button" className="route-choice" onClick={onClick}>
      <span className="route-icon">
        <Icon name={icon} size={20} />
      </span>
      <span className="route-text">
        <span className="route-title">{title}</span>
        <span className="route-detail">{detail}</span>
      </span>
      <Icon name="chevronRight" size={15} />
    </button>
  );
}

export default function OnboardingRoute({ onChoose }) {
  return (
    <>
      <img className="onboarding-mark" src={markUrl} alt="" draggable={false} />
      <h1 className="onboarding-title">{O.welcome}</h1>
      <p className="onboarding-lead">{O.welcomeBody}</p>
      <div className="route-choices">
        <Choice icon="plusCircle" title={O.newTitle} detail={O.newDetail} onClick={() => onChoose('new')} />
        <Choice
          icon="downCircle"
          title={O.returningTitle}
          detail={O.returningDetail}
          onClick={() => onChoose('returning')}
        />
      </div>
    </>
  );
}
