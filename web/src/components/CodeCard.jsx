import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import Icon from './Icon.jsx';
import CodeDigits from './CodeDigits.jsx';
import TimeRuler from './TimeRuler.jsx';
import Phrased from './Phrased.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { useCodeLook, useLife } from '../hooks/useLifetime.js';
import { groupCode, maskedGroups } from '../rules/display.js';
import { T } from '../texts/main.js';

const COPIED_MS = 1400;
// The code's type: full size when it fits, smaller down to BESIDE_MIN with the copy button
// beside it, and below that the button goes under the code, which then has the card's whole
// width. The gap between the digits and the button is ROW_GAP (see .code-row).
const DIGITS_MAX = 54;
const BESIDE_MIN = 40;
const ROW_GAP = 12;

// Keeps the code on one line at any width: its width grows with the font size, so one
// measurement tells the size that fills the room. Runs again when the card, the code or the
// button changes size (a narrower window, another account's digits, "コピーしました").
function useCodeFit(rowRef, copyRef, rowKey) {
  const [fit, setFit] = useState({ size: DIGITS_MAX, stacked: false });
  useLayoutEffect(() => {
    const row = rowRef.current;
    const copy = copyRef.current;
    if (!row || !copy) return undefined;
    const measure = () => {
      const digits = row.querySelector('.digits');
      if (!digits) return;
      const current = parseFloat(getComputedStyle(digits).fontSize) || DIGITS_MAX;
      const natural = (digits.getBoundingClientRect().width / current) * DIGITS_MAX;
      if (natural <= 0) return;
      const room = row.clientWidth;
      const beside = (DIGITS_MAX * (room - copy.offsetWidth - ROW_GAP)) / natural;
      const next =
        beside >= BESIDE_MIN
          ? { size: Math.min(DIGITS_MAX, beside), stacked: false }
          : { size: Math.min(DIGITS_MAX, (DIGITS_MAX * room) / natural), stacked: true };
      // Whole half-points, rounded down, so the measurement settles and never overflows.
      next.size = Math.floor(next.size * 2) / 2;
      setFit((was) => (was.size === next.size && was.stacked === next.stacked ? was : next));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return undefined;
    const observer = new ResizeObserver(measure);
    observer.observe(row);
    observer.observe(copy);
    const button = row.querySelector('.code-button');
    if (button) observer.observe(button);
    return () => observer.disconnect();
  }, [rowRef, copyRef, rowKey]);
  return fit;
}

// "あと N 秒": follows the clock itself, like the ruler above it.
function SecondsLeft({ id }) {
  const seconds = useLife(id, (life) => life?.seconds ?? 0);
  return (
    <span className="seconds">
      {T.leftPrefix}
      {seconds}
      {T.leftSuffix}
    </span>
  );
}

export default function CodeCard({ account }) {
  const hideCodes = useStore((s) => Boolean(s.app?.hideCodes));
  const { code, timed, warning } = useCodeLook(account.id);
  const [held, setHeld] = useState(false);
  const [copied, setCopied] = useState(false);
  const rowRef = useRef(null);
  const copyRef = useRef(null);
  // Changes whenever a new row of digits is mounted (another account, a first code), so the
  // measuring follows the row that is shown.
  const fitKey = account.missingKey || !code ? null : `${account.id}:${code.code.length}`;
  const fit = useCodeFit(rowRef, copyRef, fitKey);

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
        <p>
          <Phrased text={T.missingKeyBody} />
        </p>
      </div>
    );
  }
  if (!code) return <div className="code-card" />;

  const visible = !hideCodes || held;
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
      <div ref={rowRef} className={`code-row${fit.stacked ? ' stacked' : ''}`}>
        <button
          type="button"
          className="code-button"
          title={T.codeButtonTitle}
          style={{ fontSize: fit.size }}
          onClick={copy}
        >
          <CodeDigits
            groups={visible ? groupCode(code.code) : maskedGroups(code.code)}
            codeKey={`${code.code}-${visible}`}
          />
        </button>
        <button
          ref={copyRef}
          type="button"
          className={`button copy-button${copied ? ' done' : ''}`}
          onClick={copy}
        >
          <Icon name={copied ? 'check' : 'copy'} size={15} />
          {copied ? T.copied : T.copy}
        </button>
      </div>
      {timed ? (
        <>
          <TimeRuler id={account.id} period={code.period} />
          <div className="code-foot">
            <SecondsLeft id={account.id} />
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
          <span className="counter-note">
            <Phrased text={T.counterNote} />
          </span>
          <button type="button" className="text-button" onClick={() => appStore.run(client.nextHotp(account.id))}>
            <Icon name="refresh" size={14} />
            {T.nextHotp}
          </button>
        </div>
      )}
    </div>
  );
}
