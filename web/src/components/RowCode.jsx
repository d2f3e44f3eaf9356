import Icon from './Icon.jsx';
import { CodeRing } from './CountdownRing.jsx';
import { useCodeLook } from '../hooks/useLifetime.js';
import { listCode, maskedRun } from '../rules/display.js';
import { T } from '../texts/main.js';

// The end of a list row: the missing-key badge, or the code with its ring (a refresh
// icon for a counter-based code); nothing before the first codes answer.
export default function RowCode({ account, hidden }) {
  const { code, timed, warning } = useCodeLook(account.id);
  if (account.missingKey) {
    return (
      <span className="badge-nokey" title={T.noKeyBadgeTitle}>
        {T.noKeyBadge}
      </span>
    );
  }
  if (!code) return null;
  return (
    <span className={`row-code${warning ? ' warn' : ''}`}>
      <span className="row-digits">{hidden ? maskedRun(code.code) : listCode(code.code)}</span>
      {timed ? (
        <CodeRing id={account.id} warning={warning} size={14} />
      ) : (
        <Icon name="refresh" size={14} />
      )}
    </span>
  );
}
