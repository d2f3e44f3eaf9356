import { B } from '../texts/backup.js';

export default function AppleSignInButton({ busy, onClick }) {
  return (
    <button type="button" className="apple-button" disabled={busy} onClick={onClick}>
      <span className="apple-logo" aria-hidden="true">
        {B.appleLogo}
      </span>
      <span>{busy ? B.signingIn : B.signIn}</span>
    </button>
  );
}
