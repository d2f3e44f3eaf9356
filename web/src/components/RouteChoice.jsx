import Icon from './Icon.jsx';
import Phrased from './Phrased.jsx';

export default function RouteChoice({ icon, title, detail, onClick }) {
  return (
    <button type="button" className="route-choice" onClick={onClick}>
      <span className="route-icon">
        <Icon name={icon} size={20} />
      </span>
      <span className="route-text">
        <span className="route-title">{title}</span>
        <span className="route-detail">
          <Phrased text={detail} />
        </span>
      </span>
      <Icon name="chevronRight" size={15} />
    </button>
  );
}
