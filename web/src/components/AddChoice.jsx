import Icon from './Icon.jsx';
import KeyCap from './KeyCap.jsx';
import Phrased from './Phrased.jsx';

export default function AddChoice({ icon, title, detail, keyCap, emphasised = false, wide = false, disabled, onClick }) {
  const classes = ['add-choice', emphasised ? 'emphasised' : '', wide ? 'wide' : ''].filter(Boolean).join(' ');
  return (
    <button type="button" className={classes} disabled={disabled} onClick={onClick}>
      <span className="add-choice-icon">
        <Icon name={icon} size={20} />
      </span>
      <span className="add-choice-text">
        <span className="add-choice-title">
          {title}
          {keyCap && <KeyCap>{keyCap}</KeyCap>}
        </span>
        <span className="add-choice-detail">
          <Phrased text={detail} />
        </span>
      </span>
    </button>
  );
}
