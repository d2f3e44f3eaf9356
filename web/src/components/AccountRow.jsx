import { memo } from 'react';
import Icon from './Icon.jsx';
import AccountTile from './AccountTile.jsx';
import CountdownRing from './CountdownRing.jsx';
import { useCode } from '../hooks/useLifetime.js';
import { displaySubtitle, displayTitle, listCode, maskedRun } from '../rules/display.js';
import { T } from '../texts/main.js';

function RowCode({ account, hidden }) {
  const { code, life } = useCode(account.id);
  if (account.missingKey) {
    return (
      <span className="badge-nokey" title={T.noKeyBadgeTitle}>
        {T.noKeyBadge}
      </span>
    );
  }
  if (!code) return null;
  const warning = Boolean(life?.warning);
  return (
    <span className={`row-code${warning ? ' warn' : ''}`}>
      <span className="row-digits">{hidden ? maskedRun(code.code) : listCode(code.code)}</span>
      {life ? (
        <CountdownRing fraction={life.fraction} warning={warning} size={14} />
      ) : (
        <Icon name="refresh" size={14} />
      )}
    </span>
  );
}

function AccountRow({ account, selected, hidden, onSelect, onCopy, onMenu }) {
  const subtitle = displaySubtitle(account);
  return (
    <li
      id={`row-${account.id}`}
      role="option"
      aria-selected={selected}
      className={`row${selected ? ' selected' : ''}`}
      title={T.rowTitle}
      onMouseDown={(e) => {
        if (e.button === 0 || e.button === 2) onSelect(account);
      }}
      onDoubleClick={() => onCopy(account)}
      onContextMenu={(e) => onMenu(e, account)}
    >
      <AccountTile account={account} size={36} />
      <span className="row-text">
        <span className="row-title">
          <span className="row-title-text">{displayTitle(account)}</span>
          {account.favorite && <Icon name="star" size={11} filled className="row-star" />}
        </span>
        <span className="row-subtitle">{subtitle || '\u00a0'}</span>
      </span>
      <RowCode account={account} hidden={hidden} />
    </li>
  );
}

export default memo(AccountRow);
