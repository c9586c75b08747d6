// What the card shows while the app is in gaming mode: resume, or restart
// to give the GPU's memory back.

import { useState } from 'react';
import { relaunch } from '../../bridge';
import { quitByHand, useTrayAvailable } from '../../lib/tray';
import { surface } from '../../lib/windowSurfaces';

const ORANGE = '#F5A524';

export function PausedCard({ onResume }: { onResume: () => void }) {
  const tray = useTrayAvailable();
  const [whyOpen, setWhyOpen] = useState(false);
  const [restarting, setRestarting] = useState(false);
  const [restartError, setRestartError] = useState<string | null>(null);

  const restart = async () => {
    if (restarting) return;
    setRestarting(true);
    setRestartError(null);
    try {
      await relaunch();
    } catch (error) {
      const text = error instanceof Error ? error.message : String(error);
      console.error('[SearchOverlay] relaunch failed:', error);
      setRestartError(text);
      setRestarting(false);
    }
  };

  const button = {
    padding: '8px 16px',
    borderRadius: 8,
    fontSize: 13,
    fontWeight: 600,
    cursor: 'pointer',
  } as const;

  return (
    <div
      {...surface}
      className="animate-in"
      style={{
        padding: '32px 28px',
        textAlign: 'center',
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 12,
        borderRadius: 14,
        background: 'var(--overlay-bg)',
        boxShadow: 'var(--overlay-shadow)',
        color: 'var(--overlay-text)',
      }}
    >
      <div
        aria-hidden
        style={{
          width: 56,
          height: 56,
          borderRadius: '50%',
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'center',
          fontSize: 24,
          color: ORANGE,
          background: 'rgba(245,165,36,0.15)',
        }}
      >
        ⏸
      </div>
      <h2 style={{ fontSize: 17, fontWeight: 600 }}>Quillstone is paused</h2>
      <p style={{ fontSize: 13, color: 'var(--overlay-text-secondary)', maxWidth: 460 }}>
        AI models unloaded. Resume to use Quillstone, or restart to fully release GPU memory.
      </p>
      <div style={{ display: 'flex', gap: 10 }}>
        <button
          type="button"
          title="Restart Quillstone to fully release GPU memory"
          disabled={restarting}
          onClick={() => void restart()}
          style={{
            ...button,
            color: ORANGE,
            border: `1px solid ${ORANGE}`,
            opacity: restarting ? 0.6 : 1,
          }}
        >
          {restarting ? 'Restarting…' : 'Restart'}
        </button>
        <button
          type="button"
          onClick={onResume}
          style={{ ...button, color: '#1a1206', background: ORANGE, border: `1px solid ${ORANGE}` }}
        >
          Resume Quillstone
        </button>
      </div>
      {restartError && (
        <p role="alert" style={{ fontSize: 12, color: '#EF4444', maxWidth: 480 }}>
          Couldn't restart automatically: {restartError}. {quitByHand(tray)} and reopen Quillstone
          manually.
        </p>
      )}
      <button
        type="button"
        aria-expanded={whyOpen}
        onClick={() => setWhyOpen(!whyOpen)}
        style={{ fontSize: 12, cursor: 'pointer', color: 'var(--overlay-text-muted)' }}
      >
        {whyOpen ? '▲' : '▼'} Why might I need to restart?
      </button>
      {whyOpen && (
        <p
          style={{
            fontSize: 12,
            lineHeight: 1.6,
            color: 'var(--overlay-text-secondary)',
            maxWidth: 500,
          }}
        >
          Quillstone has already unloaded its AI models for you. The GPU driver, however, keeps the
          memory those models used inside a private cache until the app exits. A quick restart drops
          that cache and gives your games the full VRAM back. Your index and settings stay exactly
          where they were.
        </p>
      )}
      <p style={{ fontSize: 11.5, color: 'var(--overlay-text-faint)' }}>
        Press Esc to close this overlay.
      </p>
    </div>
  );
}
