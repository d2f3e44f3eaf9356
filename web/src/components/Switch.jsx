// Shows the value it is given; the owner sends the command and shows the core's answer.
export default function Switch({ checked, disabled = false, onChange, label }) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="switch-knob" />
    </button>
  );
}
