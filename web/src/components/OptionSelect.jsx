// A choice among [value, label] pairs. The select draws no arrow of its own (the web view's
// arrow is laid over the end of the label); the wrapper draws one beside the text instead.
export default function OptionSelect({ id, value, options, onChange }) {
  return (
    <span className="select-wrap">
      <select id={id} className="input select" value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, label]) => (
          <option key={v} value={v}>
            {label}
          </option>
        ))}
      </select>
    </span>
  );
}
