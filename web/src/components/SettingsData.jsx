import { useState } from 'react';
import InlineConfirm from './InlineConfirm.jsx';
import SettingsRow from './SettingsRow.jsx';
import { appStore } from '../store/index.js';
import { S } from '../texts/settings.js';

export default function SettingsData({ write }) {
  const [confirm, setConfirm] = useState(false);
  const [busy, setBusy] = useState(false);
  return (
    <div className="settings-rows">
      <SettingsRow title={S.placeTitle} text={S.placeText}>
        <span className="settings-value">{S.placeValue}</span>
      </SettingsRow>
      <SettingsRow title={S.eraseTitle} text={S.eraseText}>
        <InlineConfirm
          danger
          open={confirm}
          onOpen={() => setConfirm(true)}
          onCancel={() => setConfirm(false)}
          onConfirm={async () => {
            setBusy(true);
            const ok = await write((c) => c.deleteEverything());
            setBusy(false);
            if (ok) {
              setConfirm(false);
              appStore.notify(S.erased);
            }
          }}
          label={S.eraseButton}
          confirmLabel={S.eraseConfirm}
          disabled={busy}
        />
      </SettingsRow>
    </div>
  );
}
