// Text that a click selects whole, for copying by hand.
export default function SelectWhole({ className, children }) {
  return (
    <div
      className={`selectable ${className ?? ''}`}
      onClick={(e) => {
        const range = document.createRange();
        range.selectNodeContents(e.currentTarget);
        const selection = window.getSelection();
        selection?.removeAllRanges();
        selection?.addRange(range);
      }}
    >
      {children}
    </div>
  );
}
