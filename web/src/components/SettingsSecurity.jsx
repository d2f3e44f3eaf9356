import OptionSelect from './OptionSelect.jsx';
import SettingsRow from './SettingsRow.jsx';
import Switch from './Switch.jsx';
import { optionsOf } from '../rules/settings.js';
import { AUTO_LOCK_OPTIONS, CLIPBOARD_OPTIONS, S } from '../texts/settings.js';

export default function SettingsSecurity({ app, write }) {
  const method = app.biometry === 'touchId' ? S.methodTouchId : S.methodPassword;
  const lockTitle = `${method}${S.lockSuffix}`;
  return (
    <div className="settings-rows">
      <SettingsRow title={lockTitle} text={app.canAuthenticate ? S.lockText : S.lockCannot}>
        <Switch
          checked={Boolean(app.lockEnabled)}
          disabled={!app.canAuthenticate}
          label={lockTitle}
          onChange={(on) => write((c) => c.setLockEnabled(on))}
        />
      </SettingsRow>
      {app.lockEnabled && (
        <SettingsRow title={S.autoLockTitle} text={S.autoLockText}>
          <label className="visually-hidden" htmlFor="setting-auto-lock">
            {S.autoLockTitle}
          </label>
          <OptionSelect
            id="setting-auto-lock"
            value={String(app.autoLock)}
            options={optionsOf(AUTO_LOCK_OPTIONS, app.autoLock)}
            onChange={(v) => write((c) => c.setSetting('autoLock', v))}
          />
        </SettingsRow>
      )}
      <SettingsRow title={S.clipboardTitle} text={S.clipboardText}>
        <label className="visually-hidden" htmlFor="setting-clipboard">
          {S.clipboardTitle}
        </label>
        <OptionSelect
          id="setting-clipboard"
          value={String(app.clipboardSeconds)}
          options={optionsOf(CLIPBOARD_OPTIONS, app.clipboardSeconds)}
          onChange={(v) => write((c) => c.setSetting('clipboardSeconds', v))}
        />
      </SettingsRow>
    </div>
  );
}
