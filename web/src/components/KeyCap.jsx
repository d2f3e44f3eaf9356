export default function KeyCap({ children }) {
  return <kbd className="keycap">{children}</kbd>;
}
