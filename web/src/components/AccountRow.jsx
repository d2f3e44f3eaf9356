import { memo } from 'react';
import Icon from './Icon.jsx';
import AccountTile from './AccountTile.jsx';
import RowCode from './RowCode.jsx';
import { displaySubtitle, displayTitle } from '../rules/display.js';
import { T } from '../texts/main.js';

function AccountRow({ account, position, count, selected, hidden, onSelect, onCopy, onMenu }) {
  const subtitle = displaySubtitle(account);
  return (
    <li
      id={`row-${account.id}`}
      role="option"
      aria-selected={selected}
      aria-posinset={position}
      aria-setsize={count}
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
