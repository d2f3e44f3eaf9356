import {
  DIGIT_LINES,
  DRIFT_STEPS,
  digitLine,
  digitLineMotion,
  digitLineFade,
  digitLineOpacity,
  steppedDelay,
} from '../rules/onboarding.js';

const LINES = Array.from({ length: DIGIT_LINES }, (_, t) => ({
  text: digitLine(t),
  // Percent of the text colour, to a tenth: the lowest lines are very faint.
  strength: Math.round(digitLineOpacity(t) * digitLineFade(t) * 1000) / 10,
  ...digitLineMotion(t),
}));

// Decoration behind the onboarding: lines of digits drifting sideways. Each line is
// written twice so that the drift over one copy's width loops without a seam.
export default function OnboardingDigits() {
  return (
    <div className="onboarding-digits" aria-hidden="true">
      {LINES.map((line, t) => (
        <div
          key={t}
          className={`digit-line${line.reverse ? ' reverse' : ''}`}
          style={{
            // Faint by the colour of its text rather than by opacity, which would draw each
            // line through a layer of its own at every step of the drift.
            color: `color-mix(in srgb, var(--text) ${line.strength}%, transparent)`,
            animationDelay: `${steppedDelay(line.delaySeconds)}s`,
            animationTimingFunction: `steps(${DRIFT_STEPS})`,
          }}
        >
          {line.text} {line.text}
        </div>
      ))}
    </div>
  );
}
