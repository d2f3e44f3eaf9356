import Phrased from './Phrased.jsx';

// One labelled value of the detail pane's field groups; a text value breaks between phrases.
export default function Field({ label, children, dim = false }) {
  return (
    <div className="field">
      <span className="field-label">{label}</span>
      <span className={`field-value selectable${dim ? ' dim' : ''}`}>
        {typeof children === 'string' ? <Phrased text={children} /> : children}
      </span>
    </div>
  );
}
