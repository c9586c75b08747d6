// The restart control shared by the mode banner and the tray popup's card,
// and the gaming-mode card that offers it.

import { useState } from 'react';
import { Power } from 'lucide-react';
import { relaunchApp } from './updateClient';
import { quitByHand, useTrayAvailable } from '../lib/tray';
import { tint } from '../lib/color';

/** Restarts the program; keeps the error text of a failed try. */
export function useRestart(logLead: string) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const restart = async () => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await relaunchApp();
    } catch (failure) {
      console.error(logLead, failure);
      setError(String(failure));
      setBusy(false);
    }
  };
  return { busy, error, restart };
}

export const GAMING = '#F5A524';

export function GamingRestartCard() {
  const tray = useTrayAvailable();
  const { busy, error, restart } = useRestart('[GamingRestartCard] relaunch failed:');
  return (
    <div className="flex flex-col gap-1">
      <div
        className="flex items-center gap-2.5 rounded-[var(--card-radius)] border px-3 py-2"
        style={{
          background: `linear-gradient(90deg, ${tint(GAMING, 0.102)}, ${tint(GAMING, 0.059)})`,
          borderColor: `${tint(GAMING, 0.333)}`,
        }}
      >
        <span
          className="flex h-6 w-6 shrink-0 items-center justify-center rounded-md"
          style={{ background: `${tint(GAMING, 0.149)}` }}
        >
          <Power size={13} color={GAMING} />
        </span>
        <span className="min-w-0 flex-1">
          <span className="block text-[12px] font-semibold text-[var(--text-primary)]">
            Free GPU memory fully
          </span>
          <span className="block text-[10px] text-[var(--text-secondary)]">
            Restart to release the VRAM still held by Quillstone.
          </span>
        </span>
        <button
          type="button"
          disabled={busy}
          onClick={() => void restart()}
          className="flex shrink-0 items-center gap-1 rounded-md px-[11px] py-[5px] text-[11px] font-semibold text-white hover:brightness-110 disabled:opacity-60"
          style={{ background: GAMING }}
        >
          <Power size={11} />
          {busy ? 'Restarting…' : 'Restart Quillstone'}
        </button>
      </div>
      {error && (
        <p className="rounded-lg border border-[rgba(229,72,77,0.35)] bg-[rgba(229,72,77,0.08)] px-2.5 py-2 text-[10px] text-[#E5484D]">
          Couldn't restart automatically: {error}. {quitByHand(tray)} and reopen Quillstone
          manually.
        </p>
      )}
    </div>
  );
}
