// The logo character of the sign-in button is drawn by the Mac's system font only; this
// desktop's fonts have no glyph for it, so the page draws the mark itself.
export default function AppleMark() {
  return (
    <svg className="apple-logo" width="15" height="17" viewBox="0 0 15 17" aria-hidden="true" focusable="false">
      <path
        fill="currentColor"
        d="M12.4 9c0-2.1 1.7-3.1 1.8-3.2-1-1.4-2.5-1.6-3-1.6-1.3-.1-2.5.8-3.1.8-.7 0-1.7-.8-2.7-.7C4 4.3 2.7 5.1 2 6.4.6 8.9 1.6 12.6 3 14.6c.7 1 1.5 2 2.5 2 1 0 1.4-.6 2.6-.6s1.5.6 2.6.6c1.1 0 1.8-1 2.4-2 .8-1.1 1.1-2.2 1.1-2.3 0 0-2-.8-2-3.3zM10.4 2.9c.5-.7.9-1.6.8-2.5-.8 0-1.8.5-2.3 1.2-.5.6-1 1.5-.8 2.4.9.1 1.8-.4 2.3-1.1z"
      />
    </svg>
  );
}
