import AppleMark from './AppleMark.jsx';
import { B } from '../texts/backup.js';

export default function AppleSignInButton({ busy, onClick }) {
  return (
    <button type="button" className="apple-button" disabled={busy} onClick={onClick}>
      <AppleMark />
      <span>{busy ? B.signingIn : B.signIn}</span>
    </button>
  );
}
