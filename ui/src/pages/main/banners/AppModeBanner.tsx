// Above the current view while the program runs in performance or gaming
// mode: what is paused, the way back to active mode and, in gaming mode, a
// restart that frees the GPU memory fully.

import { useState } from 'react';
import { ChevronDown, ChevronUp, Pause, Power, X, Zap } from 'lucide-react';
import { GAMING, useRestart } from '../../../update/restartCards';
import { appStore, useAppStore } from '../../pageStore';
import { quitByHand, useTrayAvailable } from '../../../lib/tray';
import { BRAND, tint } from '../../../lib/color';

const LOOKS = {
  performance: {
    colour: BRAND,
    icon: Zap,
    title: 'Performance mode',
    text: 'Search + Duplicates only. Indexing, AI summaries, AI chat, and the file watcher are paused. AI models unloaded from VRAM.',
    back: 'Switch back to Active',
  },
  gaming: {
    colour: GAMING,
    icon: Pause,
    title: 'Gaming mode — Quillstone paused',
    text: 'AI models unloaded. Resume to use Quillstone, or restart to fully release GPU memory.',
    back: 'Resume Quillstone',
  },
};

export function AppModeBanner() {
  const tray = useTrayAvailable();
  const mode = useAppStore((state) => state.appMode);
  const [why, setWhy] = useState(false);
  const { busy, error, restart } = useRestart('[AppModeBanner] relaunch failed:');
  if (mode !== 'performance' && mode !== 'gaming') return null;
  const look = LOOKS[mode];
  const gaming = mode === 'gaming';
  return (
    <div
      role="status"
      aria-label={look.title}
      className="mb-4 flex flex-col gap-2 animate-[fadeIn_200ms]"
    >
      <div
        className="flex items-center gap-3 rounded-[var(--card-radius)] border px-4 py-2.5"
        style={{
          background: `linear-gradient(90deg, ${tint(look.colour, 0.102)}, ${tint(look.colour, 0.059)})`,
          borderColor: `${tint(look.colour, 0.333)}`,
        }}
      >
        <span
          className="flex h-7 w-7 shrink-0 items-center justify-center rounded-[7px]"
          style={{ background: `${tint(look.colour, 0.149)}` }}
        >
          <look.icon size={16} color={look.colour} />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block text-[13px] font-semibold text-[var(--text-primary)]">
            {look.title}
          </span>
          <span className="block text-[11px] text-[var(--text-secondary)]">{look.text}</span>
        </span>
        {gaming && (
          <button
            type="button"
            title="Restart Quillstone to fully release GPU memory"
            disabled={busy}
            onClick={() => void restart()}
            className="flex shrink-0 items-center gap-1 rounded-lg border px-2.5 py-1 text-[12px] font-semibold disabled:opacity-60"
            style={{ borderColor: look.colour, color: look.colour }}
          >
            <Power size={12} />
            {busy ? 'Restarting…' : 'Restart'}
          </button>
        )}
        <button
          type="button"
          onClick={() => void appStore.getState().setAppModeAction('active')}
          className="flex shrink-0 items-center gap-1 rounded-lg px-2.5 py-1 text-[12px] font-semibold text-white hover:brightness-110"
          style={{ background: look.colour }}
        >
          <X size={12} />
          {look.back}
        </button>
      </div>
      {gaming && (
        <>
          <button
            type="button"
            aria-expanded={why}
            onClick={() => setWhy(!why)}
            className="flex items-center gap-1 self-start text-[11px] text-[var(--text-tertiary)]"
          >
            Why might I need to restart?
            {why ? <ChevronUp size={12} /> : <ChevronDown size={12} />}
          </button>
          {why && (
            <p className="rounded-lg border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-3 py-2 text-[11px] text-[var(--text-secondary)]">
              Quillstone has already unloaded its AI models for you. The GPU driver, however, keeps
              the memory those models used inside a private cache until the app exits. A quick
              restart drops that cache and gives your games the full VRAM back. Your index and
              settings stay exactly where they were.
            </p>
          )}
          {error && (
            <p className="rounded-lg border border-[rgba(229,72,77,0.35)] bg-[rgba(229,72,77,0.08)] px-3 py-2 text-[11px] text-[#E5484D]">
              Couldn't restart automatically: {error}. {quitByHand(tray)} and reopen Quillstone
              manually.
            </p>
          )}
        </>
      )}
    </div>
  );
}
