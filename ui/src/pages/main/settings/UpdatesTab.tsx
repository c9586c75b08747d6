// The Updates tab: the running version, "Check now" and the beta channel.

import { useEffect, useRef, useState } from 'react';
import { Check, Download, FlaskConical, RefreshCw } from 'lucide-react';
import * as core from '../../../api/commands';
import type { UpdateChannel } from '../../../api/types';
import { useCommand } from '../../../api/useCommand';
import {
  announceUpdate,
  checkForUpdate,
  getAppVersion,
  readUpdateChannel,
} from '../../../update/updateClient';
import {
  SettingsCard,
  SettingsDivider,
  SettingsRow,
  SettingsSectionTitle,
  SettingsSwitch,
} from './SettingsBlocks';

const UP_TO_DATE_FOR_MS = 4000;
const ERROR_LIMIT = 120;

export function UpdatesPanel() {
  const [version, setVersion] = useState('');
  const [channel, setChannel] = useState<UpdateChannel>('stable');
  const [checking, setChecking] = useState(false);
  const [upToDate, setUpToDate] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useCommand(readUpdateChannel, { send: [], onAnswer: setChannel });
  // A failed switch goes back to the channel before it.
  const storeChannel = useCommand(core.setUpdateChannel, {
    log: 'set_update_channel failed:',
    onFailure: (_error, [tried]) => setChannel(tried === 'beta' ? 'stable' : 'beta'),
  });

  useEffect(() => {
    getAppVersion().then(
      (answer) => setVersion(answer ?? ''),
      () => undefined,
    );
    return () => clearTimeout(timer.current);
  }, []);

  const check = async () => {
    if (checking) return;
    setChecking(true);
    setUpToDate(false);
    setError(null);
    try {
      const found = await checkForUpdate(channel);
      if (found) announceUpdate(found);
      else {
        setUpToDate(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setUpToDate(false), UP_TO_DATE_FOR_MS);
      }
    } catch (failure) {
      setError(String(failure).slice(0, ERROR_LIMIT));
    } finally {
      setChecking(false);
    }
  };

  const switchChannel = (beta: boolean) => {
    const next: UpdateChannel = beta ? 'beta' : 'stable';
    setChannel(next);
    void storeChannel.run(next);
  };

  return (
    <SettingsCard>
      <SettingsRow
        icon={Download}
        label="Quillstone updates"
        description={
          version
            ? `Currently on v${version}. New versions install automatically once you confirm.`
            : 'New versions install automatically once you confirm.'
        }
        control={
          <div className="flex items-center gap-2">
            {upToDate && (
              <span className="flex items-center gap-1 text-[11px] font-medium text-[#22C55E]">
                <Check size={12} />
                Up to date
              </span>
            )}
            {error && (
              <span title={error} className="max-w-[180px] truncate text-[10px] text-[#EF4444]">
                {error}
              </span>
            )}
            <button
              type="button"
              disabled={checking}
              onClick={() => void check()}
              className="flex items-center gap-1.5 rounded-lg border border-[var(--border-color)] bg-[var(--bg-hover)] px-3 py-1.5 text-[12px] font-medium text-[var(--text-secondary)] disabled:cursor-wait disabled:opacity-60"
            >
              <RefreshCw size={12} className={checking ? 'animate-spin' : ''} />
              {checking ? 'Checking…' : 'Check now'}
            </button>
          </div>
        }
      />
      <SettingsDivider />
      <SettingsRow
        icon={FlaskConical}
        label="Receive beta updates"
        description="Get pre-release builds with new features earlier. May be less stable. Restart the app after toggling for the auto-check to use the new channel."
        control={
          <SettingsSwitch
            label="Receive beta updates"
            checked={channel === 'beta'}
            onChange={switchChannel}
          />
        }
      />
    </SettingsCard>
  );
}

export function UpdatesTab() {
  return (
    <>
      <SettingsSectionTitle label="Updates" />
      <UpdatesPanel />
    </>
  );
}
