import { useEffect, useState } from 'react';
import Icon from './Icon.jsx';
import CodeDigits from './CodeDigits.jsx';
import TimeRuler from './TimeRuler.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { useCode } from '../hooks/useLifetime.js';
import { groupCode, maskedGroups } from '../rules/display.js';
import { T } from '../texts/main.js';

const COPIED_MS = 1400;

export default function CodeCard({ account }) {
  const hideCodes = useStore((s) => Boolean(s.app?.hideCodes));
  const { code, life } = useCode(account.id);
  const [held, setHeld] = useState(false);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (!copied) return undefined;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  useEffect(() => {
    setCopied(false);
    setHeld(false);
  }, [account.id]);

  if (account.missingKey) {
    return (
      <div className="code-card warn-card">
        <Icon name="key" size={26} />
        <div className="code-card-title">{T.missingKeyTitle}</div>
        <p>{T.missingKeyBody}</p>
      </div>
    );
  }
  if (!code) return <div className="code-card" />;

  const visible = !hideCodes || held;
  const warning = Boolean(life?.warning);
  const copy = async () => {
    if (await appStore.copy(account)) setCopied(true);
  };
  const release = () => setHeld(false);

  return (
    <div className={`code-card${warning ? ' warn' : ''}`}>
      <div className="code-card-top">
        <span className="code-label">{T.codeLabel}</span>
        {hideCodes && (
          <button
            type="button"
            className="text-button"
            onMouseDown={() => setHeld(true)}
            onMouseUp={release}
            onMouseLeave={release}
          >
            <Icon name="eye" size={14} />
            {T.holdToShow}
          </button>
        )}
      </div>
      <div className="code-row">
        <button type="button" className="code-button" title={T.codeButtonTitle} onClick={copy}>
          <CodeDigits
            groups={visible ? groupCode(code.code) : maskedGroups(code.code)}
            codeKey={`${code.code}-${visible}`}
          />
        </button>
        <button type="button" className={`button copy-button${copied ? ' done' : ''}`} onClick={copy}>
          <Icon name={copied ? 'check' : 'copy'} size={15} />
          {copied ? T.copied : T.copy}
        </button>
      </div>
      {life ? (
        <>
          <TimeRuler period={code.period} life={life} />
          <div className="code-foot">
            <span>
              {T.leftPrefix}
              {life.seconds}
              {T.leftSuffix}
            </span>
            {code.next && visible && (
              <span className="next-code">
                {T.nextCode}
                <span className="mono">{groupCode(code.next).join(' ')}</span>
              </span>
            )}
          </div>
        </>
      ) : (
        <div className="code-foot">
          <span>{T.counterNote}</span>
          <button type="button" className="text-button" onClick={() => appStore.run(client.nextHotp(account.id))}>
            <Icon name="refresh" size={14} />
            {T.nextHotp}
          </button>
        </div>
      )}
    </div>
  );
}
