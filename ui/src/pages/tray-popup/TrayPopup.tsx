// The tray popup: one status line with progress, the everyday actions, the
// mode menu, the way out of gaming mode, an update check and Quit. It keeps
// its few values itself and follows the core's events all the time.

import { useEffect, useRef, useState } from 'react';
import {
  Check,
  ChevronDown,
  ChevronRight,
  Download,
  Gauge,
  Pause,
  Play,
  Power,
  Search,
  Settings,
  Square,
  Zap,
  type LucideIcon,
} from 'lucide-react';
import * as core from '../../api/commands';
import { useCommand } from '../../api/useCommand';
import type { AppMode, BackgroundSummaryState, IndexingProgress } from '../../api/types';
import { listen, onWindowFocusChanged } from '../../bridge';
import { Logo } from '../../components/Logo';
import { appModeLabels, isAppMode } from '../../lib/constants';
import { applyTheme } from '../../lib/theme';
import { GamingRestartCard, GAMING } from '../../update/restartCards';
import { checkForUpdate, getAppVersion, handOverUpdate } from '../../update/updateClient';
import {
  idleIndexing,
  pauseTile,
  stopTile,
  trayProgress,
  trayStatusText,
  type TrayCommand,
  type TrayIndexing,
  type TrayTile,
} from './trayStatus';
import { BRAND, tint } from '../../lib/color';

const HIDE_AFTER_BLUR_MS = 100;
const ERROR_LIMIT = 60;
const ignore = () => undefined;

const MODE_ROWS: { mode: AppMode; line: string; icon: LucideIcon; colour: string }[] = [
  {
    mode: 'active',
    line: 'Default — everything works',
    icon: Gauge,
    colour: 'var(--text-secondary)',
  },
  { mode: 'performance', line: 'Search + Duplicates only', icon: Zap, colour: BRAND },
  { mode: 'gaming', line: 'All paused + AI models unloaded', icon: Pause, colour: GAMING },
];

const TRAY_COMMANDS: Record<TrayCommand, () => Promise<null>> = {
  pause_indexing: core.pauseIndexing,
  resume_indexing: core.resumeIndexing,
  stop_indexing: core.stopIndexing,
  pause_background_summary: core.pauseBackgroundSummary,
  resume_background_summary: core.resumeBackgroundSummary,
  stop_background_summary: core.stopBackgroundSummary,
};
const runTrayCommand = (command: TrayCommand) => TRAY_COMMANDS[command]();

const indexingOf = (progress: Partial<IndexingProgress> | null): TrayIndexing => ({
  stage: progress?.stage ?? 'idle',
  processed: progress?.files_processed ?? 0,
  total: progress?.files_total ?? 0,
  currentFile: progress?.current_file ?? null,
});

function TrayActionButton(props: {
  icon: LucideIcon;
  label: string;
  tooltip: string;
  disabled?: boolean;
  danger?: boolean;
  onClick: () => void;
  corner?: React.ReactNode;
}) {
  return (
    <button
      type="button"
      title={props.tooltip}
      disabled={props.disabled}
      onClick={props.onClick}
      className={`qs-action-btn relative flex flex-col items-center gap-1 rounded-[9px] border border-[var(--border-subtle)] bg-transparent px-1.5 py-2.5 text-[11px] text-[var(--text-secondary)] ${props.danger ? 'qs-action-stop' : ''}`}
    >
      <props.icon size={15} />
      {props.label}
      {props.corner && <span className="absolute right-1.5 top-1.5">{props.corner}</span>}
    </button>
  );
}

function TrayModeBadge({ mode }: { mode: AppMode }) {
  if (mode === 'active')
    return (
      <span className="rounded-full border border-[var(--border-subtle)] px-2 py-px text-[10px] font-semibold text-[var(--text-tertiary)]">
        Active
      </span>
    );
  const row = MODE_ROWS.find((entry) => entry.mode === mode)!;
  return (
    <span
      className="flex items-center gap-1 rounded-full border px-2 py-px text-[10px] font-semibold"
      style={{
        color: row.colour,
        background: `${tint(row.colour, 0.102)}`,
        borderColor: `${tint(row.colour, 0.333)}`,
      }}
    >
      <row.icon size={10} />
      {appModeLabels[mode]}
    </span>
  );
}

export function TrayPopup() {
  const [mode, setMode] = useState<AppMode>('active');
  const [indexing, setIndexing] = useState<TrayIndexing>(idleIndexing);
  const [summary, setSummary] = useState<BackgroundSummaryState | null>(null);
  const [version, setVersion] = useState('');
  const [menuOpen, setMenuOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  const [updateStatus, setUpdateStatus] = useState<string | null>(null);
  const hideTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const { run: hidePopup } = useCommand(core.hideTrayPopup);
  const hide = () => void hidePopup();
  const { run: readMode } = useCommand(core.getAppMode, {
    onAnswer: (read) => isAppMode(read) && setMode(read),
  });
  const { run: readTheme } = useCommand(core.getSettings, {
    onAnswer: (settings) => applyTheme(settings.theme ?? 'system'),
  });
  const storeMode = useCommand(core.setAppMode, { log: 'setAppMode failed:', level: 'warn' });
  const runTile = useCommand(runTrayCommand);
  const showOverlay = useCommand(core.showSearchOverlay);
  const openMainWindow = useCommand(core.openMainWindow);
  const quit = useCommand(core.quitApp);

  useEffect(() => {
    void readMode();
    void readTheme();
    getAppVersion().then((read) => setVersion(read ?? ''), ignore);

    const stops = [
      listen<unknown>('app-mode', (read) => isAppMode(read) && setMode(read)),
      listen<IndexingProgress | null>('indexing-progress', (read) => setIndexing(indexingOf(read))),
      listen<BackgroundSummaryState | null>('background-summary-state', setSummary),
      onWindowFocusChanged((focused) => {
        clearTimeout(hideTimer.current);
        if (focused) {
          void readTheme();
          void readMode();
          return;
        }
        hideTimer.current = setTimeout(() => {
          setMenuOpen(false);
          setUpdateStatus(null);
          void hidePopup();
        }, HIDE_AFTER_BLUR_MS);
      }),
    ];
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && void hidePopup();
    document.addEventListener('keydown', onKey);
    return () => {
      clearTimeout(hideTimer.current);
      document.removeEventListener('keydown', onKey);
      for (const stop of stops) void stop.then((unlisten) => unlisten());
    };
  }, [hidePopup, readMode, readTheme]);

  const state = { mode, indexing, summary };
  const progress = trayProgress(state);
  const gaming = mode === 'gaming';

  const chooseMode = (next: AppMode) => {
    setMenuOpen(false);
    if (next === mode) return;
    setMode(next);
    void storeMode.run(next);
  };
  const act = (tile: TrayTile) => tile.command && void runTile.run(tile.command);
  const checkUpdates = async () => {
    if (checking) return;
    setChecking(true);
    setUpdateStatus(null);
    try {
      const found = await checkForUpdate();
      if (found) {
        handOverUpdate(found);
        setUpdateStatus('Update available — see the toast in the main window.');
        hide();
      } else setUpdateStatus('✓ Up to date.');
    } catch (error) {
      setUpdateStatus(`Couldn't check: ${String(error).slice(0, ERROR_LIMIT)}`);
    } finally {
      setChecking(false);
    }
  };

  const pause = pauseTile(state);
  const stop = stopTile(state);
  return (
    <section
      aria-label="Quillstone Tray"
      className="qs-tray-popup flex h-full w-full select-none flex-col border border-[var(--border-color)] bg-[var(--bg-primary)]"
    >
      <header className="flex items-center gap-2 border-b border-[var(--border-subtle)] px-3.5 pb-2.5 pt-3">
        <Logo height={18} />
        {version && <span className="text-[10px] text-[var(--text-tertiary)]">v{version}</span>}
        <span className="ml-auto">
          <TrayModeBadge mode={mode} />
        </span>
      </header>
      <div className="border-b border-[var(--border-subtle)] px-3.5 pb-2 pt-2.5">
        <p role="status" className="truncate text-[12px] text-[var(--text-primary)]">
          {trayStatusText(state)}
        </p>
        {progress !== null && (
          <div className="mt-1.5 h-1 overflow-hidden rounded-sm bg-[var(--bg-hover)]">
            <div
              role="progressbar"
              aria-valuenow={progress}
              className="brand-gradient h-full transition-[width] duration-[400ms]"
              style={{ width: `${progress}%` }}
            />
          </div>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="grid grid-cols-3 gap-1.5 p-2.5">
          <TrayActionButton
            icon={Search}
            label="Search"
            disabled={gaming}
            tooltip={gaming ? 'Gaming mode — Ctrl+K paused' : 'Open Ctrl+K search'}
            onClick={() => void showOverlay.run().then(hide)}
          />
          <TrayActionButton
            icon={Settings}
            label="Settings"
            tooltip="Show the Quillstone window"
            onClick={() => void openMainWindow.run().then(hide)}
          />
          <TrayActionButton
            icon={Gauge}
            label="Mode"
            tooltip="Active / Performance / Gaming"
            onClick={() => setMenuOpen(!menuOpen)}
            corner={menuOpen ? <ChevronDown size={9} /> : <ChevronRight size={9} />}
          />
          <TrayActionButton
            icon={pause.label === 'Resume' ? Play : Pause}
            label={pause.label}
            tooltip={pause.tooltip}
            disabled={pause.disabled}
            onClick={() => act(pause)}
          />
          <TrayActionButton
            icon={Square}
            label="Stop"
            tooltip={stop.tooltip}
            disabled={stop.disabled}
            danger
            onClick={() => act(stop)}
          />
        </div>
        {menuOpen && (
          <div
            role="menu"
            className="mx-2.5 mb-2.5 rounded-[9px] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] p-1 animate-slide-up"
          >
            {MODE_ROWS.map((row) => (
              <button
                key={row.mode}
                type="button"
                role="menuitem"
                onClick={() => chooseMode(row.mode)}
                className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-[var(--bg-hover)]"
              >
                <row.icon size={14} color={row.colour} />
                <span className="min-w-0 flex-1">
                  <span className="block text-[12px] font-semibold text-[var(--text-primary)]">
                    {appModeLabels[row.mode]}
                  </span>
                  <span className="block text-[10.5px] text-[var(--text-tertiary)]">
                    {row.line}
                  </span>
                </span>
                {row.mode === mode && <Check size={13} color={row.colour} />}
              </button>
            ))}
          </div>
        )}
        {gaming && (
          <div className="flex flex-col gap-2 px-2.5 pb-2.5">
            <button
              type="button"
              title="Leave Gaming mode — re-enable search, indexing, and AI features"
              onClick={() => chooseMode('active')}
              className="flex w-full items-center justify-center gap-1.5 rounded-lg py-2 text-[12px] font-semibold text-white"
              style={{ background: GAMING }}
            >
              <Play size={12} />
              Resume Quillstone
            </button>
            <GamingRestartCard />
          </div>
        )}
      </div>
      <footer className="flex items-center border-t border-[var(--border-subtle)] px-3.5 pb-2.5 pt-2">
        <button
          type="button"
          onClick={() => void checkUpdates()}
          className={`flex min-w-0 items-center gap-1 truncate text-[11px] text-[var(--text-tertiary)] hover:text-brand-blue ${checking ? 'cursor-wait' : ''}`}
        >
          <Download size={11} className="shrink-0" />
          {checking ? 'Checking…' : (updateStatus ?? 'Check for updates')}
        </button>
        <button
          type="button"
          title="Quit Quillstone"
          onClick={() => void quit.run()}
          className="qs-quit-btn ml-auto flex items-center gap-1 rounded-md border border-[var(--border-subtle)] bg-[var(--bg-hover)] px-2 py-1 text-[11px] font-semibold text-[var(--text-secondary)]"
        >
          <Power size={11} />
          Quit
        </button>
      </footer>
    </section>
  );
}
