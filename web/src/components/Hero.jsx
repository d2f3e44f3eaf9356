import { useCallback, useRef, useState } from 'react';
import Icon from './Icon.jsx';
import AccountTile from './AccountTile.jsx';
import ContextMenu from './ContextMenu.jsx';
import { appStore, useStore } from '../store/index.js';
import { revealSecret, updateAccount } from '../actions.js';
import { dragRegion } from '../drag.js';
import { colorValue } from '../rules/palette.js';
import { displaySubtitle, displayTitle } from '../rules/display.js';
import { T } from '../texts/main.js';

export default function Hero({ account }) {
  const group = useStore((s) => s.groups.find((g) => g.id === account.groupId) ?? null);
  const moreRef = useRef(null);
  const [menu, setMenu] = useState(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const subtitle = displaySubtitle(account);
  const favoriteTitle = account.favorite ? T.menuUnfavorite : T.menuFavorite;

  const openMore = () => {
    const r = moreRef.current.getBoundingClientRect();
    setMenu({
      x: r.right - 220,
      y: r.bottom + 6,
      items: [
        { label: T.menuEdit, icon: 'edit', action: () => appStore.open({ kind: 'edit', id: account.id }) },
        {
          label: T.menuShowKey,
          icon: 'key',
          disabled: account.missingKey,
          action: () => revealSecret(account),
        },
        {
          label: T.menuDelete,
          icon: 'trash',
          danger: true,
          separator: true,
          action: () => appStore.open({ kind: 'confirmDelete', id: account.id }),
        },
      ],
    });
  };

  return (
    <div className="hero" style={{ '--tint': colorValue(account.color) }}>
      <div className="hero-tint" aria-hidden="true" />
      <div className="hero-drag" {...dragRegion} />
      <div className="hero-buttons">
        <button
          type="button"
          className={`glass${account.favorite ? ' favorite' : ''}`}
          title={favoriteTitle}
          aria-label={favoriteTitle}
          aria-pressed={account.favorite}
          onClick={() => updateAccount(account, { favorite: !account.favorite })}
        >
          <Icon name="star" size={16} filled={account.favorite} />
        </button>
        <button
          type="button"
          className="glass"
          title={T.heroEdit}
          aria-label={T.heroEdit}
          onClick={() => appStore.open({ kind: 'edit', id: account.id })}
        >
          <Icon name="edit" size={16} />
        </button>
        <button ref={moreRef} type="button" className="glass" title={T.heroMore} aria-label={T.heroMore} onClick={openMore}>
          <Icon name="more" size={16} />
        </button>
      </div>
      <AccountTile account={account} size={72} />
      <h2 className="hero-title">{displayTitle(account)}</h2>
      {subtitle && <div className="hero-subtitle selectable">{subtitle}</div>}
      {group && (
        <div className="group-chip">
          <span className="dot" style={{ background: colorValue(group.color) }} />
          <span className="group-chip-name">{group.name}</span>
        </div>
      )}
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </div>
  );
}
