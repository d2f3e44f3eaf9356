import { useCallback, useState } from 'react';
import SheetFrame from './SheetFrame.jsx';
import SettingsGeneral from './SettingsGeneral.jsx';
import SettingsSecurity from './SettingsSecurity.jsx';
import SettingsBackupPanel from './SettingsBackupPanel.jsx';
import SettingsData from './SettingsData.jsx';
import { appStore, useStore } from '../store/index.js';
import { client } from '../client.js';
import { errorMessage } from '../rules/errors.js';
import { S } from '../texts/settings.js';

// The settings sheet. Every write is followed by a fresh state read, so what the rows
// show is always the core's value.
export default function SettingsSheet() {
  const app = useStore((s) => s.app);
  const [tab, setTab] = useState('general');
  const [error, setError] = useState('');

  const write = useCallback(async (command) => {
    setError('');
    let ok = true;
    try {
      await command(client);
    } catch (e) {
      ok = false;
      setError(errorMessage(e));
    }
    await appStore.refreshState();
    return ok;
  }, []);

  return (
    <SheetFrame title={S.title} width={560} className="settings-sheet">
      <div className="segmented settings-tabs" role="tablist">
        {S.tabs.map(([id, label]) => (
          <button
            key={id}
            type="button"
            role="tab"
            id={`settings-tab-${id}`}
            aria-selected={tab === id}
            aria-controls="settings-panel"
            onClick={() => setTab(id)}
          >
            {label}
          </button>
        ))}
      </div>
      <div id="settings-panel" role="tabpanel" aria-labelledby={`settings-tab-${tab}`} className="settings-panel">
        {app && tab === 'general' && <SettingsGeneral app={app} write={write} />}
        {app && tab === 'security' && <SettingsSecurity app={app} write={write} />}
        {app && tab === 'backup' && <SettingsBackupPanel />}
        {app && tab === 'data' && <SettingsData write={write} />}
      </div>
      {error && (
        <div className="error-box sheet-error" role="alert">
          {error}
        </div>
      )}
    </SheetFrame>
  );
}
