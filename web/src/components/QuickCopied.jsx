import { Q } from '../texts/quick.js';

// "コピーしました" with a check mark drawn in two strokes: circle, then tick.
export default function QuickCopied() {
  return (
    <span className="quick-copied">
      <svg width="18" height="18" viewBox="0 0 24 24" aria-hidden="true" className="check-mark">
        <circle className="check-circle" cx="12" cy="12" r="10" pathLength="1" />
        <path className="check-tick" d="M7.5 12.5l3 3 6-6.5" pathLength="1" />
      </svg>
      <span>{Q.copied}</span>
    </span>
  );
}
