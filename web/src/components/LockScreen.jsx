// The full-window lock screen shows here; until it is built the window stays covered.
export default function LockScreen() {
  return <div className="lock-screen" />;
}
