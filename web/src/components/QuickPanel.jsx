// The quick-access panel of the quick window shows here once it is built; the window
// stays fully transparent until then.
export default function QuickPanel() {
  return null;
}
