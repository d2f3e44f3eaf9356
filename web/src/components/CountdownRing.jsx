export default function CountdownRing({ fraction, warning = false, size = 16 }) {
  const r = (size - 3) / 2;
  const c = 2 * Math.PI * r;
  const mid = size / 2;
  return (
    <svg
      className={`ring${warning ? ' warn' : ''}`}
      width={size}
      height={size}
      viewBox={`0 0 ${size} ${size}`}
      aria-hidden="true"
    >
      <circle className="ring-track" cx={mid} cy={mid} r={r} />
      <circle
        className="ring-fill"
        cx={mid}
        cy={mid}
        r={r}
        strokeDasharray={c}
        strokeDashoffset={c * (1 - fraction)}
        transform={`rotate(-90 ${mid} ${mid})`}
      />
    </svg>
  );
}
