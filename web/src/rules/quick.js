// The quick panel's geometry, springs, outline and list.

export const PANEL_WIDTH = 360;
export const MAX_HEIGHT = 540;
export const MIN_HEIGHT = 120;
export const FREE_SPACE = 100;
export const CORNER = 22;
export const NECK = 16;
export const NECK_SPEED = 0.014;
export const NECK_EXTRA = 40;
export const ROW_HEIGHT = 50;
export const EMPTY_HEIGHT = 98;
export const CHROME_HEIGHT = 111;
export const MAX_ROWS = 30;
export const STEP_SECONDS = 1 / 240;
export const MAX_FRAME_SECONDS = 0.05;
export const FALLBACK_MS = 48;
export const COPY_CLOSE_MS = 760;
export const COPY_CLOSE_REDUCED_MS = 450;

// The content's wanted height: 'unknown' (before the first state), 'setup', 'locked', or
// the number of list rows.
export function wantedHeight(content, rows = 0) {
  if (content === 'unknown') return 200;
  if (content === 'setup') return 280;
  if (content === 'locked') return 380;
  return CHROME_HEIGHT + (rows > 0 ? ROW_HEIGHT * rows : EMPTY_HEIGHT);
}

export function panelHeight(wanted, windowHeight) {
  return Math.max(MIN_HEIGHT, Math.min(wanted, MAX_HEIGHT, windowHeight - FREE_SPACE));
}

export function spring(value, target, stiffness, damping) {
  return { value, velocity: 0, target, stiffness, damping };
}

// One step of dt seconds (semi-implicit Euler): velocity first, then value.
export function springStep(s, dt) {
  const acceleration = s.stiffness * (s.target - s.value) - s.damping * s.velocity;
  s.velocity += acceleration * dt;
  s.value += s.velocity * dt;
  return s;
}

export function settled(s) {
  return Math.abs(s.value - s.target) < 0.3 && Math.abs(s.velocity) < 4;
}

// Advances both springs by one frame of dt seconds (at most 0.05) in fixed steps; the
// height spring first waits out its start delay. Answers the delay left.
export function advance(width, height, heightDelay, dt) {
  let left = Math.min(dt, MAX_FRAME_SECONDS);
  let delay = heightDelay;
  while (left > 1e-12) {
    const h = Math.min(STEP_SECONDS, left);
    springStep(width, h);
    if (delay > 0) delay = Math.max(0, delay - h);
    else springStep(height, h);
    left -= h;
  }
  return delay;
}

export function neckSize(widthVelocity) {
  return NECK + Math.min(NECK_EXTRA, Math.abs(widthVelocity) * NECK_SPEED);
}

const f = (n) => Number(n.toFixed(2));

// The panel's outline: a rounded rectangle whose left side flares into the window's
// left edge. Null when there is nothing to draw.
export function outlinePath(w, h, cy, neck) {
  if (w < 0.5 || h < 1) return null;
  const top = cy - h / 2;
  const bottom = cy + h / 2;
  const r = Math.min(CORNER, w / 2, h / 2);
  const s = Math.max(0, Math.min(neck, w - r));
  const c = 1.5 * neck;
  return [
    `M0 ${f(top - c)}`,
    `C0 ${f(top - 0.42 * c)} ${f(0.42 * s)} ${f(top)} ${f(s)} ${f(top)}`,
    `L${f(w - r)} ${f(top)}`,
    `A${f(r)} ${f(r)} 0 0 1 ${f(w)} ${f(top + r)}`,
    `L${f(w)} ${f(bottom - r)}`,
    `A${f(r)} ${f(r)} 0 0 1 ${f(w - r)} ${f(bottom)}`,
    `L${f(s)} ${f(bottom)}`,
    `C${f(0.42 * s)} ${f(bottom)} 0 ${f(bottom + 0.42 * c)} 0 ${f(bottom + c)}`,
    'Z',
  ].join(' ');
}

const clamp01 = (x) => Math.min(1, Math.max(0, x));

// Where the content box goes and how visible it is.
export function contentBox(w, h, cy, panelH, threshold) {
  const height = Math.max(h, 1);
  const opacity = clamp01((w / PANEL_WIDTH - threshold) / (1 - threshold)) * Math.min(1, h / (0.6 * panelH));
  return {
    top: cy - height / 2,
    height,
    shift: (w - PANEL_WIDTH) * 0.5,
    opacity: opacity.toFixed(3),
  };
}

// Spring settings of the transitions.
export const OPENING = {
  width: { from: 0, stiffness: 300, damping: 24 },
  height: { fromShare: 0.3, stiffness: 220, damping: 24, delay: 0.06 },
  threshold: 0.72,
  snap: 1.5,
};

export const CLOSING = {
  animated: { width: [520, 46], height: [520, 46], threshold: 0.72, snap: 1.5 },
  gentle: { width: [190, 27.6], height: [150, 24.5], threshold: 0.3, snap: 6 },
};

export const FOLLOW = { stiffness: 320, damping: 28 };

// The panel's candidates: search (not the note), rank, then the first 30. While a copy
// runs the frozen order of ids is kept, without accounts that disappeared.
export function quickList(accounts, query, { locale, frozen = null } = {}) {
  if (frozen) {
    const byId = new Map(accounts.map((a) => [a.id, a]));
    return frozen.map((id) => byId.get(id)).filter(Boolean);
  }
  const needle = (query ?? '').trim().toLocaleLowerCase(locale);
  const has = (field) => (field ?? '').toLocaleLowerCase(locale).includes(needle);
  const kept = needle ? accounts.filter((a) => has(a.issuer) || has(a.accountName) || has(a.website)) : accounts;
  const rank = (a) => (a.favorite ? 2 : 0) + (a.lastUsedAt != null ? 1 : 0);
  return kept
    .map((account, index) => ({ account, index }))
    .sort((x, y) => {
      const byRank = rank(y.account) - rank(x.account);
      if (byRank !== 0) return byRank;
      const a = x.account.lastUsedAt;
      const b = y.account.lastUsedAt;
      if (a != null && b != null && a !== b) return b - a;
      if (a == null && b != null) return 1;
      if (a != null && b == null) return -1;
      return x.index - y.index;
    })
    .slice(0, MAX_ROWS)
    .map((x) => x.account);
}
