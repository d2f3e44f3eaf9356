import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import Icon from './Icon.jsx';
import KeyCap from './KeyCap.jsx';
import KeyCombo from './KeyCombo.jsx';
import QuickRow from './QuickRow.jsx';
import LockScreen from './LockScreen.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { dragRegion } from '../drag.js';
import { isCommand, isImeKey } from '../keys.js';
import { createPanelMotion } from '../quickMotion.js';
import { COPY_CLOSE_MS, COPY_CLOSE_REDUCED_MS, PANEL_WIDTH, panelHeight, quickList, wantedHeight } from '../rules/quick.js';
import { Q } from '../texts/quick.js';
import markUrl from '../assets/mark.png';

function prefersReducedMotion() {
  return Boolean(window.matchMedia?.('(prefers-reduced-motion: reduce)').matches);
}

// The page of the quick window: a dark panel that grows out of the screen's left edge.
export default function QuickPanel() {
  const app = useStore((s) => s.app);
  const accounts = useStore((s) => s.accounts);
  const hidden = useStore((s) => Boolean(s.app?.hideCodes));
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const [copyingId, setCopyingId] = useState(null);
  const [frozen, setFrozen] = useState(null);
  const [windowHeight, setWindowHeight] = useState(() => window.innerHeight);

  const pathRef = useRef(null);
  const clipRef = useRef(null);
  const boxRef = useRef(null);
  const searchRef = useRef(null);
  // Whether the panel is showing, so the search field takes the focus the moment it exists:
  // at once when it is already there, else when it appears (the first `state` answer, an
  // unlock inside the panel).
  const shown = useRef(false);
  const searchField = useCallback((el) => {
    searchRef.current = el;
    if (el && shown.current) el.focus();
  }, []);
  const copying = useRef(false);
  const timers = useRef(new Set());

  const motion = useMemo(
    () =>
      createPanelMotion({
        reduced: prefersReducedMotion,
        windowHeight: () => window.innerHeight,
        hide: () => client.hideQuick().catch(() => {}),
        paint: ({ path, box }) => {
          pathRef.current?.setAttribute('d', path ?? '');
          if (clipRef.current) clipRef.current.style.clipPath = path ? `path('${path}')` : 'inset(100%)';
          const el = boxRef.current;
          if (!el) return;
          el.style.top = `${box.top}px`;
          el.style.height = `${box.height}px`;
          el.style.transform = `translateX(${box.shift}px)`;
          el.style.opacity = box.opacity;
        },
      }),
    [],
  );

  const close = useCallback(
    (mode) => {
      shown.current = false;
      return motion.close(mode);
    },
    [motion],
  );

  const content = app === null ? 'unknown' : !app.onboarded ? 'setup' : app.locked ? 'locked' : 'list';
  const rows = useMemo(
    () => (content === 'list' ? quickList(accounts, query, { frozen }) : []),
    [content, accounts, query, frozen],
  );
  const height = panelHeight(wantedHeight(content, rows.length), windowHeight);
  const heightRef = useRef(height);
  heightRef.current = height;

  const later = useCallback((fn, ms) => {
    const id = setTimeout(() => {
      timers.current.delete(id);
      fn();
    }, ms);
    timers.current.add(id);
  }, []);

  useEffect(() => {
    motion.resize(height);
  }, [motion, height]);

  useEffect(() => {
    const onResize = () => setWindowHeight(window.innerHeight);
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);

  useEffect(() => {
    const stopOpened = client.listen('quick-opened', () => {
      for (const id of timers.current) clearTimeout(id);
      timers.current.clear();
      copying.current = false;
      setQuery('');
      setActive(0);
      setCopyingId(null);
      setFrozen(null);
      appStore.refreshState();
      shown.current = true;
      searchRef.current?.focus();
      motion.open(heightRef.current);
    });
    const stopDismiss = client.listen('quick-dismiss', () => close('animated'));
    return () => {
      stopOpened();
      stopDismiss();
    };
  }, [motion, close, later]);

  useEffect(
    () => () => {
      motion.dispose();
      for (const id of timers.current) clearTimeout(id);
    },
    [motion],
  );

  const openMain = useCallback(
    async (account) => {
      if (account) appStore.select(account.id);
      await close('instant');
      client.openMain().catch(() => {});
    },
    [close],
  );

  const copyRow = useCallback(
    async (account) => {
      if (!account || account.missingKey || copying.current) return;
      copying.current = true;
      setFrozen(rows.map((a) => a.id));
      const ok = await appStore.copy(account);
      if (!ok) {
        copying.current = false;
        setFrozen(null);
        return;
      }
      setCopyingId(account.id);
      later(() => close('gentle'), prefersReducedMotion() ? COPY_CLOSE_REDUCED_MS : COPY_CLOSE_MS);
    },
    [rows, close, later],
  );

  const state = useRef({});
  state.current = { query, active, rows, content, copyRow, openMain };

  useEffect(() => {
    const onKey = (e) => {
      const s = state.current;
      if (copying.current) {
        e.preventDefault();
        return;
      }
      if (e.key === 'Escape') {
        if (isImeKey(e)) return;
        e.preventDefault();
        if (s.content === 'list' && s.query !== '') setQuery('');
        else close('animated');
        return;
      }
      if (s.content !== 'list') return;
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const step = e.key === 'ArrowDown' ? 1 : -1;
        setActive((i) => Math.max(0, Math.min(s.rows.length - 1, i + step)));
      } else if (e.key === 'Enter' && !e.isComposing) {
        e.preventDefault();
        const account = s.rows[Math.min(s.active, s.rows.length - 1)];
        if (isCommand(e)) {
          s.openMain(account ?? null);
        } else {
          s.copyRow(account);
        }
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  const activeIndex = copyingId ? rows.findIndex((a) => a.id === copyingId) : Math.min(active, rows.length - 1);

  let body = null;
  if (content === 'setup') {
    body = (
      <div className="quick-setup">
        <img className="quick-setup-mark" src={markUrl} alt="" draggable={false} />
        <p>{Q.setup}</p>
        <button type="button" className="button primary" onClick={() => openMain(null)}>
          {Q.openMain}
        </button>
      </div>
    );
  } else if (content === 'locked') {
    body = <LockScreen compact />;
  } else if (content === 'list') {
    body = (
      <div className={`quick-list-view${copyingId ? ' copying' : ''}`}>
        <div className="quick-search" {...dragRegion}>
          <Icon name="search" size={18} />
          <input
            ref={searchField}
            type="text"
            spellCheck={false}
            autoComplete="off"
            placeholder={Q.searchPlaceholder}
            aria-label={Q.searchPlaceholder}
            aria-controls="quick-list"
            aria-activedescendant={activeIndex >= 0 && rows[activeIndex] ? `quick-${rows[activeIndex].id}` : undefined}
            value={query}
            onChange={(e) => {
              if (copying.current) return;
              setQuery(e.target.value);
              setActive(0);
            }}
          />
          <img className="quick-search-mark" src={markUrl} alt="" draggable={false} />
        </div>
        {rows.length > 0 ? (
          <ul id="quick-list" className="quick-list" role="listbox" aria-label={Q.searchPlaceholder}>
            {rows.map((account, i) => (
              <QuickRow
                key={account.id}
                id={`quick-${account.id}`}
                account={account}
                active={i === activeIndex}
                copied={account.id === copyingId}
                hidden={hidden}
                onHover={() => {
                  if (!copying.current) setActive(i);
                }}
                onCopy={() => copyRow(account)}
              />
            ))}
          </ul>
        ) : (
          <div className="quick-empty">{accounts.length > 0 ? Q.notFound : Q.noAccounts}</div>
        )}
        <div className="quick-foot">
          <span>
            <KeyCap>{Q.footCopyKey}</KeyCap>
            {Q.footCopy}
          </span>
          <span>
            <KeyCombo keys={Q.footOpenKeys} />
            {Q.footOpen}
          </span>
          <span>
            <KeyCap>{Q.footCloseKey}</KeyCap>
            {Q.footClose}
          </span>
        </div>
      </div>
    );
  }

  return (
    <div
      className="quick-root"
      onMouseDown={(e) => {
        if (!boxRef.current?.contains(e.target)) close('animated');
      }}
    >
      <svg className="quick-shape" aria-hidden="true">
        <path ref={pathRef} d="" />
      </svg>
      <div className="quick-clip" ref={clipRef}>
        <div className="quick-content" ref={boxRef} style={{ width: PANEL_WIDTH, height: 1, opacity: 0 }}>
          <div className="quick-inner" style={{ height }}>
            {body}
          </div>
        </div>
      </div>
    </div>
  );
}
