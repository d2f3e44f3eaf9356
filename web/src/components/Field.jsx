// One labelled value of the detail pane's field groups.
export default function Field({ label, children, dim = false }) {
  return (
    <div className="field">
      <span className="field-label">{label}</span>
      <span className={`field-value selectable${dim ? ' dim' : ''}`}>{children}</span>
    </div>
  );
}
