// The General tab: appearance, hotkeys, start-up and privacy.

import { useEffect, useRef, useState } from 'react';
import {
  FolderOpen,
  Keyboard,
  Monitor,
  Moon,
  Power,
  RefreshCw,
  Sun,
  Trash2,
  WandSparkles,
} from 'lucide-react';
import * as core from '../../../api/commands';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import type { ThemeChoice } from '../../../api/types';
import { appStore, useAppStore } from '../../pageStore';
import { HotkeyCapture } from './HotkeyCapture';
import { OverlayMonitorPicker } from './OverlayMonitorPicker';
import {
  SettingsCard,
  SettingsDivider,
  SettingsRow,
  SettingsSectionTitle,
  SettingsSwitch,
  quietButton,
} from './SettingsBlocks';

const CLEARED_FOR_MS = 3000;

/** Saves one of the two search hotkeys together with the other, as the core registers them. */
export async function saveSearchHotkey(which: 'primary' | 'secondary', text: string) {
  const { settings, updateSettings } = appStore.getState();
  const primary = which === 'primary' ? text : settings.hotkey;
  const secondary = which === 'secondary' ? text : settings.hotkey_secondary;
  const registered = await core.updateHotkeys(primary, secondary || null);
  if (which === 'primary') await updateSettings({ hotkey: registered.primary });
  else await updateSettings({ hotkey_secondary: registered.secondary ?? '' });
}

const THEME_CHOICES: { value: ThemeChoice; label: string }[] = [
  { value: 'system', label: 'Follow system' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

function ClearHistoryButton() {
  const [cleared, setCleared] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const { run } = useCommand(core.clearSearchHistory, { log: 'clear search history:' });
  const clear = async () => {
    if ((await run()) === NO_ANSWER) return;
    setCleared(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCleared(false), CLEARED_FOR_MS);
    appStore.getState().pushToast({ kind: 'success', message: 'Search history cleared.' });
  };
  return (
    <button
      type="button"
      onClick={() => void clear()}
      className={
        cleared
          ? 'whitespace-nowrap rounded-lg border border-[rgba(34,197,94,0.3)] bg-[rgba(34,197,94,0.12)] px-3.5 py-1.5 text-[12px] font-medium text-[#22C55E]'
          : quietButton
      }
    >
      {cleared ? 'Cleared ✓' : 'Clear history'}
    </button>
  );
}

export function GeneralTab() {
  const settings = useAppStore((state) => state.settings);
  const { updateSettings, setAppWatcherEnabled, startOnboarding } = appStore.getState();
  const openDataFolder = useCommand(core.openDataFolder, { log: 'open data folder:' });
  const theme: ThemeChoice =
    settings.theme === 'dark' || settings.theme === 'light' ? settings.theme : 'system';
  return (
    <>
      <SettingsSectionTitle label="Appearance" />
      <SettingsCard>
        <SettingsRow
          icon={WandSparkles}
          label="Setup wizard"
          description="Re-run the first-time setup to adjust folders, AI tier, or theme."
          control={
            <button
              type="button"
              onClick={() => void startOnboarding('revisit')}
              className="rounded-lg border-[1.5px] border-brand-blue bg-transparent px-3.5 py-[7px] text-[12px] font-semibold text-brand-blue hover:bg-brand-blue/8"
            >
              Run again
            </button>
          }
        />
        <SettingsDivider />
        <SettingsRow
          icon={theme === 'dark' ? Moon : theme === 'light' ? Sun : Monitor}
          label="Theme"
          description="Follow the system's light or dark appearance, or keep one"
          control={
            <div
              role="group"
              aria-label="Theme choice"
              className="flex rounded-lg bg-[var(--bg-hover)] p-0.5"
            >
              {THEME_CHOICES.map((choice) => (
                <button
                  key={choice.value}
                  type="button"
                  aria-pressed={theme === choice.value}
                  onClick={() => void updateSettings({ theme: choice.value })}
                  className={`rounded-md px-2.5 py-1 text-[11.5px] font-medium ${theme === choice.value ? 'bg-[var(--bg-secondary)] text-[var(--text-primary)] shadow-sm' : 'text-[var(--text-tertiary)] hover:text-[var(--text-primary)]'}`}
                >
                  {choice.label}
                </button>
              ))}
            </div>
          }
        />
        <SettingsDivider />
        <SettingsRow
          icon={Monitor}
          label="Search Overlay Display"
          description="Choose which monitor the Ctrl+K overlay opens on"
          control={<OverlayMonitorPicker />}
          fullWidth
        />
      </SettingsCard>

      <SettingsSectionTitle label="Hotkeys" />
      <SettingsCard>
        <SettingsRow
          icon={Keyboard}
          label="Search Hotkey"
          description="Global shortcut to open the search overlay"
          control={
            <HotkeyCapture
              label="Search Hotkey"
              value={settings.hotkey}
              onSave={(text) => saveSearchHotkey('primary', text)}
            />
          }
        />
        <SettingsDivider />
        <SettingsRow
          icon={Keyboard}
          label="Backup Hotkey"
          description="Optional second shortcut — useful if your primary clashes with another app"
          control={
            <HotkeyCapture
              label="Backup Hotkey"
              value={settings.hotkey_secondary}
              onSave={(text) => saveSearchHotkey('secondary', text)}
              emptyLabel="None — click to set"
              allowClear
            />
          }
        />
      </SettingsCard>

      <SettingsSectionTitle label="Startup & Automation" />
      <SettingsCard>
        <SettingsRow
          icon={Power}
          label="Launch at startup"
          description="Start Quillstone when you log in"
          control={
            <SettingsSwitch
              label="Launch at startup"
              checked={settings.launch_at_startup}
              onChange={(on) => void updateSettings({ launch_at_startup: on })}
            />
          }
        />
        <SettingsDivider />
        <SettingsRow
          icon={RefreshCw}
          label="File watcher"
          description="Auto-update the index when files in your folders change. Off = manual reindex only."
          control={
            <SettingsSwitch
              label="File watcher"
              checked={settings.watcher_enabled}
              onChange={(on) => void setAppWatcherEnabled(on)}
            />
          }
        />
      </SettingsCard>

      <SettingsSectionTitle label="Privacy & Data" />
      <SettingsCard>
        <SettingsRow
          icon={FolderOpen}
          label="Data folder"
          description="See where Quillstone stores your index, embeddings, and models. Everything stays on this machine — nothing is uploaded."
          control={
            <button type="button" onClick={() => void openDataFolder.run()} className={quietButton}>
              Open folder
            </button>
          }
        />
        <SettingsDivider />
        <SettingsRow
          icon={Trash2}
          label="Search history"
          description="Clear the list of past searches stored locally. Doesn't touch your index."
          control={<ClearHistoryButton />}
        />
      </SettingsCard>
    </>
  );
}
