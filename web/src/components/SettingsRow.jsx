import Phrased from './Phrased.jsx';

// One row of a settings tab: a title, an explanation (a text breaks between phrases) and its
// control.
export default function SettingsRow({ title, text, children, below }) {
  return (
    <div className="settings-row">
      <div className="settings-row-main">
        <div className="settings-row-text">
          <div className="settings-row-title">{title}</div>
          {text && (
            <div className="settings-row-detail">{typeof text === 'string' ? <Phrased text={text} /> : text}</div>
          )}
        </div>
        {children && <div className="settings-row-control">{children}</div>}
      </div>
      {below}
    </div>
  );
}
