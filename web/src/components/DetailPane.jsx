import { useEffect, useRef } from 'react';
import Icon from './Icon.jsx';
import Hero from './Hero.jsx';
import CodeCard from './CodeCard.jsx';
import DetailEmpty from './DetailEmpty.jsx';
import Field from './Field.jsx';
import Phrased from './Phrased.jsx';
import { appStore, useStore } from '../store/index.js';
import { revealSecret } from '../actions.js';
import { inTextField, isCommand } from '../keys.js';
import { formatDate, methodParts } from '../rules/details.js';
import { T } from '../texts/main.js';

export default function DetailPane() {
  const account = useStore((s) => s.accounts.find((a) => a.id === s.selectedId) ?? null);
  const hasAccounts = useStore((s) => s.accounts.length > 0);
  const touchId = useStore((s) => s.app?.biometry === 'touchId');
  // Where this machine can make no device-owner check the key opens without one, so the row
  // promises none.
  const checked = useStore((s) => Boolean(s.app?.canAuthenticate));

  // Another account's details begin at their top, not where the last one was scrolled to.
  const scrollRef = useRef(null);
  const shownId = account?.id;
  useEffect(() => {
    if (scrollRef.current) scrollRef.current.scrollTop = 0;
  }, [shownId]);

  useEffect(() => {
    if (!account) return undefined;
    const onKey = (e) => {
      if (appStore.getState().sheet || !isCommand(e) || e.shiftKey) return;
      const key = e.key.toLowerCase();
      if (key === 'c') {
        if (inTextField(e.target) || inTextField(document.activeElement)) return;
        if (String(window.getSelection?.() ?? '') !== '') return;
        e.preventDefault();
        appStore.copy(account);
      } else if (key === 'e') {
        e.preventDefault();
        appStore.open({ kind: 'edit', id: account.id });
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [account]);

  if (!account) {
    return (
      <section className="detail-pane">
        <DetailEmpty hasAccounts={hasAccounts} />
      </section>
    );
  }

  const lastUsed = formatDate(account.lastUsedAt);
  return (
    <section className="detail-pane">
      <div ref={scrollRef} className="detail-scroll">
        <Hero account={account} />
        <div className="detail-body">
          <CodeCard account={account} />
          <div className="field-group">
            <Field label={T.fieldWebsite} dim={!account.website}>
              {account.website || T.unset}
            </Field>
            <Field label={T.fieldMethod}>
              {methodParts(account.params).map((part, i) => (
                <span key={i} className="unbroken">
                  {part}
                </span>
              ))}
            </Field>
            <Field label={T.fieldLastUsed} dim={!lastUsed}>
              {lastUsed ?? T.neverUsed}
            </Field>
            <Field label={T.fieldCreated}>{formatDate(account.createdAt) ?? T.neverUsed}</Field>
          </div>
          <div className="field-group">
            <div className="field note">
              <span className="field-label">{T.fieldNote}</span>
              <span className={`field-value selectable${account.note ? '' : ' dim'}`}>
                {account.note || <Phrased text={T.noNote} />}
              </span>
            </div>
          </div>
          <div className="field-group">
            <button
              type="button"
              className="field-button"
              disabled={account.missingKey}
              onClick={() => revealSecret(account)}
            >
              <Icon name="key" size={16} />
              <span className="field-button-text">
                <span>{T.setupKey}</span>
                {checked && (
                  <span className="field-button-hint">
                    <Phrased text={touchId ? T.setupKeyHintTouchId : T.setupKeyHintPassword} />
                  </span>
                )}
              </span>
              <Icon name="chevronRight" size={14} />
            </button>
          </div>
        </div>
      </div>
    </section>
  );
}
