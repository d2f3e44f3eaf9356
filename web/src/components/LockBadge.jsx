// The application mark with its padlock badge; the shackle is its own path so that it
// can swing open when the vault is unlocked.
import markUrl from '../assets/mark.png';

export default function LockBadge({ compact = false, open = false }) {
  const glyph = compact ? 13 : 15;
  return (
    <div className={`lock-mark${open ? ' open' : ''}`}>
      <img className="lock-mark-image" src={markUrl} alt="" draggable={false} />
      <span className="lock-badge" aria-hidden="true">
        <svg width={glyph} height={glyph} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.2">
          <path className="lock-shackle" d="M8 11V8a4 4 0 0 1 8 0v3" strokeLinecap="round" />
          <rect x="5" y="11" width="14" height="10" rx="2.5" fill="currentColor" stroke="none" />
        </svg>
      </span>
    </div>
  );
}
