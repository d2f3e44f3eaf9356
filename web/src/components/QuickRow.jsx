import { useEffect, useRef } from 'react';
import Icon from './Icon.jsx';
import AccountTile from './AccountTile.jsx';
import { CodeRing } from './CountdownRing.jsx';
import QuickCopied from './QuickCopied.jsx';
import { useCodeLook } from '../hooks/useLifetime.js';
import { displaySubtitle, displayTitle, listCode, maskedRun } from '../rules/display.js';
import { Q } from '../texts/quick.js';

export default function QuickRow({ account, id, active, copied, hidden, onHover, onCopy }) {
  const ref = useRef(null);
  const { code, timed, warning: warn } = useCodeLook(account.id);
  useEffect(() => {
    if (active) ref.current?.scrollIntoView?.({ block: 'nearest' });
  }, [active]);

  let end = null;
  if (account.missingKey) end = <span className="badge-nokey">{Q.noKey}</span>;
  else if (code) {
    end = (
      <span className={`quick-code${warn ? ' warn' : ''}${copied ? ' leaving' : ''}`} aria-hidden={copied}>
        <span className="quick-digits">{hidden ? maskedRun(code.code) : listCode(code.code)}</span>
        {timed ? <CodeRing id={account.id} warning={warn} size={16} /> : <Icon name="refresh" size={16} />}
      </span>
    );
  }
  // The copied code slides up and out while "コピーしました" rises in its place.
  if (copied) end = <span className="quick-end">{end}<QuickCopied /></span>;

  const subtitle = displaySubtitle(account);
  return (
    <li
      ref={ref}
      id={id}
      role="option"
      aria-selected={active}
      className={`quick-row${active ? ' active' : ''}${copied ? ' copied' : ''}`}
      onMouseMove={onHover}
      onClick={onCopy}
    >
      <AccountTile account={account} size={30} />
      <span className="quick-row-text">
        <span className="quick-row-title">
          <span className="quick-row-name">{displayTitle(account)}</span>
          {account.favorite && (
            <span className="quick-star" aria-label={Q.favorite}>
              <Icon name="star" size={10} filled />
            </span>
          )}
        </span>
        {subtitle && <span className="quick-row-sub">{subtitle}</span>}
      </span>
      {end}
    </li>
  );
}
