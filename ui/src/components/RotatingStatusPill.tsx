// A pulsing dot and a waiting text that changes every ten seconds while
// `active`; it fades out when work ends and is removed shortly after, unless
// work starts again first.

import { useEffect, useState, type CSSProperties } from 'react';
import { pickWaitingMessage } from '../lib/waitingMessages';

const ROTATE_MS = 10_000;
const FADE_MS = 280;
const REMOVE_AFTER_FADE_MS = 250;

type Phase = 'shown' | 'fading' | 'gone';

interface Props {
  pool: readonly string[];
  active: boolean;
  className?: string;
  style?: CSSProperties;
}

const nextPick =
  (pool: readonly string[]) =>
  (previous: { serial: number }): { text: string; serial: number } => ({
    text: pickWaitingMessage(pool),
    serial: previous.serial + 1,
  });

export function RotatingStatusPill({ pool, active, className, style }: Props) {
  const [phase, setPhase] = useState<Phase>(active ? 'shown' : 'gone');
  const [pick, setPick] = useState(() => ({
    text: active ? pickWaitingMessage(pool) : '',
    serial: 0,
  }));
  // Work that starts (again) shows a new text; a pill created active already holds its first.
  if (active && phase !== 'shown') {
    setPhase('shown');
    setPick(nextPick(pool));
  } else if (!active && phase === 'shown') {
    setPhase('fading');
  }

  useEffect(() => {
    if (!active) return;
    const rotation = setInterval(() => setPick(nextPick(pool)), ROTATE_MS);
    return () => clearInterval(rotation);
  }, [active, pool]);
  // Turning active again before this fires cancels the removal.
  useEffect(() => {
    if (phase !== 'fading') return;
    const removal = setTimeout(() => setPhase('gone'), FADE_MS + REMOVE_AFTER_FADE_MS);
    return () => clearTimeout(removal);
  }, [phase]);

  if (phase === 'gone') return null;
  return (
    <div
      role="status"
      className={className}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 8,
        minWidth: 0,
        opacity: phase === 'fading' ? 0 : 1,
        transition: `opacity ${FADE_MS}ms ease-out`,
        ...style,
      }}
    >
      <span
        aria-hidden
        style={{
          width: 6,
          height: 6,
          flexShrink: 0,
          borderRadius: '50%',
          background: 'var(--color-brand-blue)',
          animation: 'pulse-soft 1.4s ease-in-out infinite',
        }}
      />
      <span
        key={pick.serial}
        className="loading-pill-fade"
        style={{
          fontSize: 11.5,
          fontStyle: 'italic',
          color: 'var(--overlay-text-muted)',
          whiteSpace: 'nowrap',
          overflow: 'hidden',
          textOverflow: 'ellipsis',
        }}
      >
        {pick.text}
      </span>
    </div>
  );
}
