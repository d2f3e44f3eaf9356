import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import Icon from './Icon.jsx';
import KeyCap from './KeyCap.jsx';
import AccountRow from './AccountRow.jsx';
import ListEmpty from './ListEmpty.jsx';
import WindowSpacer from './WindowSpacer.jsx';
import OrderButton from './OrderButton.jsx';
import ContextMenu from './ContextMenu.jsx';
import { appStore, useStore } from '../store/index.js';
import { updateAccount } from '../actions.js';
import { dragRegion } from '../drag.js';
import { isCommand, isImeKey } from '../keys.js';
import { orderedAccounts, searchAccounts } from '../rules/list.js';
import { fixedRows } from '../rules/rowWindow.js';
import { useRowWindow } from '../hooks/useRowWindow.js';
import { T } from '../texts/main.js';

function listTitle(filter, groups) {
  switch (filter.type) {
    case 'favorites':
      return T.filterFavorites;
    case 'recent':
      return T.filterRecent;
    case 'group':
      return groups.find((g) => g.id === filter.id)?.name ?? T.groupFallbackTitle;
    default:
      return T.filterAll;
  }
}

// The design's row height; the list draws only the rows on screen.
const ROW_HEIGHT = 58;

export default function ListPane() {
  const accounts = useStore((s) => s.accounts);
  const groups = useStore((s) => s.groups);
  const filter = useStore((s) => s.filter);
  const query = useStore((s) => s.query);
  const sort = useStore((s) => s.sort);
  const selectedId = useStore((s) => s.selectedId);
  const hidden = useStore((s) => Boolean(s.app?.hideCodes));
  const searchRef = useRef(null);
  const [menu, setMenu] = useState(null);
  const closeMenu = useCallback(() => setMenu(null), []);

  // A keystroke only compares the typed text with each account's fields, lower-cased once
  // per vault answer; the filter and the order are applied before, only when they change.
  const ordered = useMemo(() => orderedAccounts(accounts, { filter, sort }), [accounts, filter, sort]);
  const shown = useMemo(() => searchAccounts(ordered, query), [ordered, query]);
  const rows = useMemo(() => fixedRows(shown.length, ROW_HEIGHT), [shown]);
  const { ref: listRef, range, reveal } = useRowWindow(rows, { scrollsItself: true });
  const title = listTitle(filter, groups);

  useEffect(() => {
    const onKey = (e) => {
      if (appStore.getState().sheet) return;
      if (isCommand(e) && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
        return;
      }
      if ((e.key === 'ArrowDown' || e.key === 'ArrowUp') && !e.metaKey && !e.ctrlKey && !e.altKey) {
        if (shown.length === 0) return;
        e.preventDefault();
        const at = shown.findIndex((a) => a.id === appStore.getState().selectedId);
        let next;
        if (at < 0) next = 0;
        else if (e.key === 'ArrowDown') next = Math.min(shown.length - 1, at + 1);
        else next = Math.max(0, at - 1);
        appStore.select(shown[next].id);
        reveal(next);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [shown, reveal]);

  const onSearchKey = (e) => {
    if (e.key === 'Escape' && !isImeKey(e.nativeEvent)) {
      e.stopPropagation();
      appStore.setQuery('');
    } else if (e.key === 'Enter' && !e.nativeEvent.isComposing) {
      if (shown.length === 0) return;
      const current = shown.find((a) => a.id === appStore.getState().selectedId) ?? shown[0];
      appStore.select(current.id);
      appStore.copy(current);
    }
  };

  const onSelect = useCallback((account) => appStore.select(account.id), []);
  const onCopy = useCallback((account) => appStore.copy(account), []);
  const onMenu = useCallback(
    (e, account) => {
      e.preventDefault();
      appStore.select(account.id);
      const update = (patch) => updateAccount(account, patch);
      const items = [
        { label: T.menuCopy, icon: 'copy', disabled: account.missingKey, action: () => appStore.copy(account) },
        {
          label: account.favorite ? T.menuUnfavorite : T.menuFavorite,
          icon: 'star',
          action: () => update({ favorite: !account.favorite }),
        },
        { label: T.menuEdit, icon: 'edit', action: () => appStore.open({ kind: 'edit', id: account.id }) },
        ...groups.map((g, i) => {
          const inGroup = account.groupId === g.id;
          const verb = inGroup ? T.menuGroupLeave : T.menuGroupMove;
          return {
            label: `${T.menuGroupOpen}${g.name}${verb}`,
            tail: verb,
            icon: 'folder',
            separator: i === 0,
            action: () => update({ groupId: inGroup ? null : g.id }),
          };
        }),
        {
          label: T.menuDelete,
          icon: 'trash',
          danger: true,
          separator: true,
          action: () => appStore.open({ kind: 'confirmDelete', id: account.id }),
        },
      ];
      setMenu({ x: e.clientX, y: e.clientY, items });
    },
    [groups],
  );

  return (
    <section className="list-pane">
      <div className="list-header" {...dragRegion}>
        <label className="search">
          <Icon name="search" size={15} />
          <input
            ref={searchRef}
            type="text"
            value={query}
            placeholder={T.searchPlaceholder}
            spellCheck={false}
            aria-label={T.searchPlaceholder}
            onChange={(e) => appStore.setQuery(e.target.value)}
            onKeyDown={onSearchKey}
          />
          {query === '' && <KeyCap>{T.searchKey}</KeyCap>}
        </label>
        <button
          type="button"
          className="add-button"
          title={T.addAccount}
          aria-label={T.addAccount}
          onClick={() => appStore.open({ kind: 'add' })}
        >
          <Icon name="plus" size={17} />
        </button>
      </div>
      <div className="list-title-row">
        <h1 className="list-title">{title}</h1>
        <OrderButton />
      </div>
      {shown.length === 0 ? (
        <ListEmpty query={query} hasAccounts={accounts.length > 0} filterType={filter.type} />
      ) : (
        <ul ref={listRef} className="rows" role="listbox" aria-label={title}>
          <WindowSpacer height={range.before} />
          {shown.slice(range.start, range.end).map((a, i) => (
            <AccountRow
              key={a.id}
              account={a}
              position={range.start + i + 1}
              count={shown.length}
              selected={a.id === selectedId}
              hidden={hidden}
              onSelect={onSelect}
              onCopy={onCopy}
              onMenu={onMenu}
            />
          ))}
          <WindowSpacer height={range.after} />
        </ul>
      )}
      {menu && <ContextMenu {...menu} onClose={closeMenu} />}
    </section>
  );
}
