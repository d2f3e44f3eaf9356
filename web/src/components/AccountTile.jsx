import { colorValue } from '../rules/palette.js';
import { displayTitle, tileLetter } from '../rules/display.js';

export default function AccountTile({ account, size = 36 }) {
  const radius = Math.round(size * 0.26);
  if (account.icon) {
    return (
      <span className="tile tile-icon" style={{ width: size, height: size, borderRadius: radius }}>
        <img src={account.icon} alt="" draggable={false} />
      </span>
    );
  }
  const color = colorValue(account.color);
  return (
    <span
      className="tile"
      aria-hidden="true"
      style={{
        width: size,
        height: size,
        borderRadius: radius,
        fontSize: size * 0.46,
        background: `linear-gradient(145deg, color-mix(in srgb, ${color} 78%, white), ${color} 55%, color-mix(in srgb, ${color} 80%, black))`,
      }}
    >
      {tileLetter(displayTitle(account))}
    </span>
  );
}
