// The main window's update prompts: the toast or the security dialog that
// offers an update, and the dialog that follows its download and install.
// Checks once 5 s after mount, then daily.

import { useCallback, useEffect, useReducer, useRef } from 'react';
import { AlertTriangle, Check, Download, RefreshCw, X } from 'lucide-react';
import type { UpdateChannel } from '../api/types';
import { useCommand } from '../api/useCommand';
import { Dialog } from '../components/Dialog';
import { formatBytesUpToMb } from '../lib/format';
import {
  PENDING_WHATS_NEW_KEY,
  UPDATE_EVENT,
  checkForUpdate,
  followHandedOverUpdates,
  installUpdate,
  readUpdateChannel,
  relaunchApp,
  type PendingWhatsNew,
  type UpdateCheckResult,
} from './updateClient';
import {
  downloadPercent,
  initialPromptState,
  promptView,
  updatePromptReducer,
} from './updatePromptState';
import { BRAND } from '../lib/color';

const FIRST_CHECK_MS = 5000;
const CHECK_EVERY_MS = 86_400_000;

const primary =
  'inline-flex items-center gap-1.5 rounded-lg bg-brand-blue px-4 py-2 text-[13px] font-semibold text-white shadow-[0_2px_8px_color-mix(in_srgb,var(--color-brand-blue)_25%,transparent)]';
const secondary =
  'rounded-lg border border-[var(--border-color)] bg-transparent px-3.5 py-2 text-[13px] font-medium text-[var(--text-secondary)]';

const DIALOG_LAYER = 9999;
const dialogSurface =
  'rounded-[14px] bg-[var(--bg-primary)] p-7 shadow-[var(--shadow-lg)] max-w-[92vw]';

function rememberWhatsNew(result: UpdateCheckResult) {
  if (!result.update.version) return;
  const pending: PendingWhatsNew = {
    version: result.update.version,
    notes_short: result.extras.notes_short,
    notes_long: result.extras.notes_long,
    severity: result.extras.severity,
  };
  try {
    localStorage.setItem(PENDING_WHATS_NEW_KEY, JSON.stringify(pending));
  } catch (error) {
    console.error('persist whats-new notes failed:', error);
  }
}

export function UpdatePrompt() {
  const [state, dispatch] = useReducer(updatePromptReducer, initialPromptState);
  const offer = useCallback((result: UpdateCheckResult) => dispatch({ type: 'offer', result }), []);
  // The channel as stored; "stable" until it is read.
  const channel = useRef<UpdateChannel>('stable');
  useCommand(readUpdateChannel, {
    send: [],
    onAnswer: (stored) => {
      channel.current = stored;
    },
  });

  useEffect(() => {
    let live = true;
    const check = () =>
      checkForUpdate(channel.current).then(
        (result) => live && result && offer(result),
        (error) => console.error('update check failed:', error),
      );
    const first = setTimeout(check, FIRST_CHECK_MS);
    const daily = setInterval(check, CHECK_EVERY_MS);
    const onAnnounced = (event: Event) => offer((event as CustomEvent<UpdateCheckResult>).detail);
    window.addEventListener(UPDATE_EVENT, onAnnounced);
    const stopHandOver = followHandedOverUpdates(offer);
    return () => {
      live = false;
      clearTimeout(first);
      clearInterval(daily);
      window.removeEventListener(UPDATE_EVENT, onAnnounced);
      stopHandOver();
    };
  }, [offer]);

  const install = async () => {
    const result = state.result;
    if (state.phase !== 'available' || !result) return;
    dispatch({ type: 'install' });
    try {
      await installUpdate((downloaded, total) => dispatch({ type: 'progress', downloaded, total }));
      rememberWhatsNew(result);
      dispatch({ type: 'installed' });
    } catch (error) {
      console.error('update install failed:', error);
      dispatch({ type: 'failed', error: String(error ?? '') });
    }
  };
  const later = () => dispatch({ type: 'dismiss' });
  const restart = () => relaunchApp().catch((error) => console.error('relaunch failed:', error));

  const view = promptView(state);
  const update = state.result?.update;
  const notes = state.result?.extras.notes_short ?? '';

  if (view === 'toast' && update)
    return (
      <div
        role="status"
        aria-label="Update available"
        className="animate-slide-up fixed bottom-6 right-6 z-[9998] w-[360px] rounded-xl border border-l-[3px] border-[var(--border-color)] border-l-brand-blue bg-[var(--bg-secondary)] px-4 py-3.5 shadow-[var(--shadow-lg)]"
      >
        <button
          type="button"
          aria-label="Dismiss"
          onClick={later}
          className="absolute right-2.5 top-2.5 text-[var(--text-tertiary)]"
        >
          <X size={14} />
        </button>
        <p className="flex items-center gap-2 text-[13px] font-semibold text-[var(--text-primary)]">
          <Download size={15} color={BRAND} />
          Update available — v{update.version}
        </p>
        {notes && (
          <p className="mt-1 line-clamp-2 text-[12px] text-[var(--text-secondary)]">{notes}</p>
        )}
        <div className="mt-3 flex gap-2">
          <button type="button" onClick={() => void install()} className={primary}>
            Install now
          </button>
          <button type="button" onClick={later} className={secondary}>
            Later
          </button>
        </div>
      </div>
    );

  if (view === 'security' && update)
    return (
      <Dialog
        label="Security update available"
        layer={DIALOG_LAYER}
        className={`${dialogSurface} w-[460px]`}
      >
        <span className="flex h-10 w-10 items-center justify-center rounded-full bg-[rgba(245,158,11,0.15)]">
          <AlertTriangle size={20} color="#F59E0B" />
        </span>
        <h2 className="mt-3 text-[17px] font-bold text-[var(--text-primary)]">
          Security update available
        </h2>
        <p className="mt-1 text-[13px] text-[var(--text-secondary)]">
          Quillstone v{update.version} — recommended for everyone.
        </p>
        {notes && <p className="mt-2 text-[12px] text-[var(--text-secondary)]">{notes}</p>}
        <div className="mt-5 flex justify-end gap-2">
          <button type="button" onClick={later} className={secondary}>
            Later
          </button>
          <button type="button" onClick={() => void install()} className={primary}>
            Install now
          </button>
        </div>
      </Dialog>
    );

  if (view !== 'progress') return null;
  const percent = downloadPercent(state.downloaded, state.total);
  const version = update?.version ?? '';
  return (
    <Dialog
      label="Update progress"
      layer={DIALOG_LAYER}
      className={`${dialogSurface} w-[420px] text-center`}
    >
      {state.phase === 'downloading' && (
        <>
          <span className="mx-auto flex h-12 w-12 items-center justify-center rounded-full bg-brand-blue/12">
            <Download size={22} color={BRAND} />
          </span>
          <h2 className="mt-3 text-[16px] font-bold text-[var(--text-primary)]">
            Downloading v{version}…
          </h2>
          <div className="mt-4 h-1.5 overflow-hidden rounded-[3px] bg-[var(--bg-secondary)]">
            <div
              role="progressbar"
              aria-valuenow={percent ?? undefined}
              className="h-full rounded-[3px] bg-[linear-gradient(90deg,#4ECDC4,var(--color-brand-blue),#8B5CF6)] transition-[width] duration-[180ms]"
              style={
                percent === null
                  ? {
                      width: '30%',
                      backgroundSize: '200% 100%',
                      animation: 'progress-shimmer-slide 1.4s linear infinite',
                    }
                  : { width: `${percent}%` }
              }
            />
          </div>
          <p className="mt-2 text-[12px] text-[var(--text-tertiary)]">
            {percent === null
              ? `${formatBytesUpToMb(state.downloaded)} downloaded`
              : `${percent}% — ${formatBytesUpToMb(state.downloaded)} / ${formatBytesUpToMb(state.total ?? 0)}`}
          </p>
        </>
      )}
      {state.phase === 'installed' && (
        <>
          <span className="mx-auto flex h-14 w-14 items-center justify-center rounded-full bg-[rgba(34,197,94,0.14)]">
            <Check size={26} color="#22C55E" />
          </span>
          <h2 className="mt-3 text-[16px] font-bold text-[var(--text-primary)]">
            Update ready — v{version}
          </h2>
          <p className="mt-1 text-[13px] text-[var(--text-secondary)]">
            Restart Quillstone to start using the new version.
          </p>
          <div className="mt-5 flex justify-center gap-2">
            <button type="button" onClick={later} className={secondary}>
              Restart later
            </button>
            <button type="button" onClick={() => void restart()} className={primary}>
              <RefreshCw size={13} />
              Restart now
            </button>
          </div>
        </>
      )}
      {state.phase === 'error' && (
        <>
          <span className="mx-auto flex h-12 w-12 items-center justify-center rounded-full bg-[rgba(229,72,77,0.14)]">
            <AlertTriangle size={22} color="#E5484D" />
          </span>
          <h2 className="mt-3 text-[16px] font-bold text-[var(--text-primary)]">Update failed</h2>
          <p className="mt-1 text-[13px] text-[var(--text-secondary)]">
            {state.error || "Something went wrong. We'll try again later."}
          </p>
          <div className="mt-5 flex justify-center">
            <button type="button" onClick={later} className={primary}>
              OK
            </button>
          </div>
        </>
      )}
    </Dialog>
  );
}
