import { useCallback, useEffect, useRef, useState } from 'react';
import KeyCombo from './KeyCombo.jsx';
import SettingsRow from './SettingsRow.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { errorMessage } from '../rules/errors.js';
import { heldModifierCaps, hotkeyCaps, isPlainEscape, recordedHotkey, STANDARD_HOTKEY } from '../rules/hotkey.js';
import { S } from '../texts/settings.js';

// The quick-access hot key and its recorder. While recording, the hot key is paused in
// the core so that pressing the current key is recorded instead of opening the panel.
export default function HotkeyRecorder() {
  const shortcut = useStore((s) => s.app?.shortcut ?? STANDARD_HOTKEY);
  const ok = useStore((s) => Boolean(s.app?.shortcutOk));
  const [recording, setRecording] = useState(false);
  const [held, setHeld] = useState([]);
  const [error, setError] = useState('');
  // Set while a recording runs; cleared by the one finish, so a finish happens once.
  const active = useRef(false);

  const resume = () => client.pauseQuickShortcut(false).catch(() => {});

  const end = useCallback(() => {
    const was = active.current;
    active.current = false;
    setRecording(false);
    setHeld([]);
    return was;
  }, []);

  const cancel = useCallback(() => {
    if (end()) resume();
  }, [end]);

  const finish = useCallback(
    async (text) => {
      if (!end()) return;
      try {
        await client.setQuickShortcut(text);
        setError('');
      } catch (e) {
        setError(errorMessage(e));
      }
      await appStore.refreshState();
    },
    [end],
  );

  const start = () => {
    setError('');
    if (active.current) {
      cancel();
      return;
    }
    active.current = true;
    setRecording(true);
    setHeld([]);
    client.pauseQuickShortcut(true).catch(() => {});
  };

  useEffect(() => {
    if (!recording) return undefined;
    const onKey = (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (e.type === 'keydown') {
        if (isPlainEscape(e)) {
          cancel();
          return;
        }
        const text = recordedHotkey(e);
        if (text) {
          finish(text);
          return;
        }
      }
      setHeld(heldModifierCaps(e));
    };
    const onBlur = () => cancel();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('keyup', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('keyup', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, [recording, cancel, finish]);

  // The row disappearing ends a recording without finishing it.
  useEffect(
    () => () => {
      if (active.current) {
        active.current = false;
        resume();
      }
    },
    [],
  );

  const caps = hotkeyCaps(shortcut);
  const shown = recording ? held : caps;
  const label = recording ? S.recordingLabel : `${S.fieldLabelPrefix}${caps.join(' ')}${S.fieldLabelSuffix}`;

  return (
    <SettingsRow
      title={S.quickTitle}
      text={ok ? S.quickText : S.quickTaken}
      below={
        <>
          {recording && <p className="recorder-hint">{S.recordingHint}</p>}
          {error && (
            <div className="error-box" role="alert">
              {error}
            </div>
          )}
        </>
      }
    >
      {shortcut !== STANDARD_HOTKEY && !recording && (
        <button
          type="button"
          className="text-button"
          onClick={async () => {
            try {
              await client.setQuickShortcut(null);
              setError('');
            } catch (e) {
              setError(errorMessage(e));
            }
            await appStore.refreshState();
          }}
        >
          {S.standard}
        </button>
      )}
      <button
        type="button"
        className={`hotkey-field${recording ? ' recording' : ''}${ok ? '' : ' failed'}`}
        aria-label={label}
        onClick={start}
      >
        {shown.length > 0 ? <KeyCombo keys={shown} /> : <span>{S.pressKey}</span>}
      </button>
    </SettingsRow>
  );
}
