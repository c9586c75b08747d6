// Small parts of the overlay's card: the first-run tip, the key hints, the
// result header and the indexing notice.

import { X } from 'lucide-react';
import { KeyCap } from '../../components/KeyCap';
import { RotatingStatusPill } from '../../components/RotatingStatusPill';
import { formatCount } from '../../lib/format';
import { searchWaitingMessages } from '../../lib/waitingMessages';
import { BRAND, tint } from '../../lib/color';

export function FirstRunTip({ onClose }: { onClose: () => void }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        margin: '8px 20px 0',
        padding: '8px 12px',
        borderRadius: 8,
        fontSize: 12,
        color: 'var(--overlay-text-secondary)',
        background: tint(BRAND, 0.08),
        border: `1px solid ${tint(BRAND, 0.2)}`,
      }}
    >
      <span style={{ flex: 1 }}>
        Press <KeyCap>?</KeyCap> for help. Try <strong style={{ color: BRAND }}>Hybrid</strong>{' '}
        (smart default), or switch modes with the pills below.
      </span>
      <button
        type="button"
        aria-label="Close tip"
        onClick={onClose}
        style={{ display: 'inline-flex', cursor: 'pointer', color: 'var(--overlay-text-muted)' }}
      >
        <X size={12} />
      </button>
    </div>
  );
}

export function KeyHints() {
  const hints: [string, string][] = [
    ['↵', 'search'],
    ['↑↓', 'navigate'],
    ['click', 'open'],
    ['ctrl+click', 'pin tab'],
    ['esc', 'close'],
  ];
  return (
    <div
      style={{
        display: 'flex',
        justifyContent: 'flex-end',
        gap: 12,
        padding: '8px 20px',
        fontSize: 10.5,
        color: 'var(--overlay-text-faint)',
        borderTop: '1px solid var(--overlay-border)',
      }}
    >
      {hints.map(([key, word]) => (
        <span key={word} style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
          <KeyCap size={9.5}>{key}</KeyCap>
          {word}
        </span>
      ))}
    </div>
  );
}

// While the quick answer is shown and the full one is on its way.
const REFINING: readonly string[] = ['Searching…'];

export function ResultHeader(props: {
  count: number | null;
  similar: boolean;
  running: boolean;
  refining: boolean;
}) {
  const { count, similar, running, refining } = props;
  const noun = similar ? 'similar file' : 'result';
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        padding: '8px 20px 12px',
        fontSize: 11,
        color: 'var(--overlay-text-muted)',
      }}
    >
      {count !== null && <span>{`${count} ${noun}${count === 1 ? '' : 's'}`}</span>}
      {running && count !== null && <span>·</span>}
      <RotatingStatusPill
        key={refining ? 'refining' : 'searching'}
        pool={refining ? REFINING : searchWaitingMessages}
        active={running}
      />
    </div>
  );
}

export function IndexingNotice({ done, total }: { done: number; total: number }) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 8,
        margin: '4px 16px',
        padding: '8px 12px',
        borderRadius: 8,
        fontSize: 11.5,
        color: 'var(--overlay-text-secondary)',
        background: tint(BRAND, 0.1),
        border: `1px solid ${tint(BRAND, 0.25)}`,
      }}
    >
      <span
        aria-hidden
        style={{
          width: 6,
          height: 6,
          borderRadius: '50%',
          background: BRAND,
          animation: 'progress-card-pulse 1.6s ease-in-out infinite',
        }}
      />
      <span>
        Indexing {formatCount(done)} / {formatCount(total)}{' '}
        <span style={{ opacity: 0.7 }}>— results may be incomplete</span>
      </span>
    </div>
  );
}
