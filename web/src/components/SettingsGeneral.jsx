import HotkeyRecorder from './HotkeyRecorder.jsx';
import SettingsRow from './SettingsRow.jsx';
import Switch from './Switch.jsx';
import { S } from '../texts/settings.js';

export default function SettingsGeneral({ app, write }) {
  return (
    <div className="settings-rows">
      <HotkeyRecorder />
      <SettingsRow title={S.hideTitle} text={S.hideText}>
        <Switch
          checked={Boolean(app.hideCodes)}
          label={S.hideTitle}
          onChange={(on) => write((c) => c.setSetting('hideCodes', on ? '1' : '0'))}
        />
      </SettingsRow>
      <SettingsRow title={S.versionTitle} text={S.versionText}>
        <span className="settings-value">{app.version}</span>
      </SettingsRow>
    </div>
  );
}
