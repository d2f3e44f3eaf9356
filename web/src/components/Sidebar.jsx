import { useCallback, useMemo, useState } from 'react';
import Icon from './Icon.jsx';
import KeyCombo from './KeyCombo.jsx';
import SidebarItem from './SidebarItem.jsx';
import ContextMenu from './ContextMenu.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { dragRegion } from '../drag.js';
import { colorValue } from '../rules/palette.js';
import { hotkeyCaps } from '../rules/hotkey.js';
import { T } from '../texts/main.js';
import markUrl from '../assets/mark.png';

export default function Sidebar() {
  const accounts = useStore((s) => s.accounts);
  const groups = useStore((s) => s.groups);
  const filter = useStore((s) => s.filter);
  const app = useStore((s) => s.app);
  const [menu, setMenu] = useState(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  const counts = useMemo(() => {
    const byGroup = {};
    let favorites = 0;
    let recent = 0;
    for (const a of accounts) {
      if (a.favorite) favorites += 1;
      if (a.lastUsedAt != null) recent += 1;
      if (a.groupId != null) byGroup[a.groupId] = (byGroup[a.groupId] ?? 0) + 1;
    }
    return { favorites, recent, byGroup };
  }, [accounts]);

  const deleteGroup = async (group) => {
    const result = await appStore.run(client.deleteGroup(group.id));
    const now = appStore.getState().filter;
    if (result.ok && now.type === 'group' && now.id === group.id) appStore.setFilter({ type: 'all' });
  };

  const groupMenu = (e, group) => {
    e.preventDefault();
    setMenu({
      x: e.clientX,
      y: e.clientY,
      items: [
        { label: T.groupRename, icon: 'edit', action: () => appStore.open({ kind: 'group', id: group.id }) },
        { label: T.groupDelete, icon: 'trash', danger: true, action: () => deleteGroup(group) },
      ],
    });
  };

  const isFilter = (type) => filter.type === type;

  return (
    <nav className="sidebar">
      <div className="side-drag" {...dragRegion} />
      <div className="vault-card">
        <img className="mark" src={markUrl} alt="" draggable={false} />
        <div>
          <div className="vault-name">{T.productName}</div>
          <div className="vault-count">
            {T.vaultCountPrefix}
            {accounts.length}
            {T.vaultCountSuffix}
          </div>
        </div>
      </div>

      <div className="side-list">
        <SidebarItem
          active={isFilter('all')}
          leading={<Icon name="grid" size={16} />}
          label={T.filterAll}
          count={accounts.length}
          onClick={() => appStore.setFilter({ type: 'all' })}
        />
        <SidebarItem
          active={isFilter('favorites')}
          leading={<Icon name="star" size={16} filled={isFilter('favorites')} />}
          label={T.filterFavorites}
          count={counts.favorites}
          onClick={() => appStore.setFilter({ type: 'favorites' })}
        />
        <SidebarItem
          active={isFilter('recent')}
          leading={<Icon name="clock" size={16} />}
          label={T.filterRecent}
          count={counts.recent}
          onClick={() => appStore.setFilter({ type: 'recent' })}
        />

        <div className="side-heading">
          <span>{T.groupsHeading}</span>
          <button
            type="button"
            className="icon-button small"
            title={T.addGroup}
            aria-label={T.addGroup}
            onClick={() => appStore.open({ kind: 'group' })}
          >
            <Icon name="plus" size={14} />
          </button>
        </div>
        {groups.map((g) => (
          <SidebarItem
            key={g.id}
            active={filter.type === 'group' && filter.id === g.id}
            leading={<span className="dot" style={{ background: colorValue(g.color) }} />}
            label={g.name}
            count={counts.byGroup[g.id] ?? 0}
            onClick={() => appStore.setFilter({ type: 'group', id: g.id })}
            onDoubleClick={() => appStore.open({ kind: 'group', id: g.id })}
            onContextMenu={(e) => groupMenu(e, g)}
          />
        ))}
      </div>

      <div className="side-bottom">
        {app?.shortcutOk && (
          <div className="quick-hint">
            <KeyCombo keys={hotkeyCaps(app.shortcut)} />
            <span className="quick-hint-label">{T.quickHint}</span>
          </div>
        )}
        <div className="side-buttons">
          <button
            type="button"
            className="icon-button"
            title={T.settings}
            aria-label={T.settings}
            onClick={() => appStore.open({ kind: 'settings' })}
          >
            <Icon name="gear" size={17} />
          </button>
          {app?.lockEnabled && (
            <button
              type="button"
              className="icon-button"
              title={T.lockNow}
              aria-label={T.lockNow}
              onClick={() => appStore.run(client.lock())}
            >
              <Icon name="lock" size={17} />
            </button>
          )}
        </div>
      </div>
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </nav>
  );
}
