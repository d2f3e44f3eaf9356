import { rulerTicks } from '../rules/lifetime.js';
import { W } from '../texts/widgets.js';

export default function TimeRuler({ period, life }) {
  const { count, current } = rulerTicks(period, life.fraction);
  const ticks = [];
  for (let i = 0; i < count; i += 1) {
    const state = i < current ? 'spent' : i === current ? 'current' : 'plain';
    ticks.push(<span key={i} className={`tick ${state}`} />);
  }
  return (
    <div
      className={`ruler${life.warning ? ' warn' : ''}`}
      role="progressbar"
      aria-label={W.remaining}
      aria-valuemin={0}
      aria-valuemax={period}
      aria-valuenow={life.seconds}
      aria-valuetext={`${W.remainingPrefix}${life.seconds}${W.remainingSuffix}`}
    >
      {ticks}
    </div>
  );
}
