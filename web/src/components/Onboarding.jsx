import { dragRegion } from '../drag.js';

// The onboarding screens show here once they are built.
export default function Onboarding() {
  return <div className="onboarding" {...dragRegion} />;
}
