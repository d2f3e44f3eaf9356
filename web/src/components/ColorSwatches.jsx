import { PALETTE } from '../rules/palette.js';

export default function ColorSwatches({ value, onChange, label }) {
  return (
    <div className="swatches" role="radiogroup" aria-label={label}>
      {PALETTE.map((c) => (
        <button
          key={c.name}
          type="button"
          role="radio"
          aria-checked={value === c.name}
          aria-label={c.label}
          title={c.label}
          className={`swatch${value === c.name ? ' chosen' : ''}`}
          style={{ background: c.value }}
          onClick={() => onChange(c.name)}
        />
      ))}
    </div>
  );
}
