import { useStore } from '../store/index.js';

// "なし" and every group by name; the value is a group id or null.
export default function GroupSelect({ id, value, onChange, noneLabel, label }) {
  const groups = useStore((s) => s.groups);
  return (
    <select
      id={id}
      className="input"
      aria-label={label}
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
    >
      <option value="">{noneLabel}</option>
      {groups.map((g) => (
        <option key={g.id} value={g.id}>
          {g.name}
        </option>
      ))}
    </select>
  );
}
