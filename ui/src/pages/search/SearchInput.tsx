// The top of the overlay's card: the query field with its status icon, the
// Enter hint, the clear button and the AI chat button.

import { useEffect, useRef, type KeyboardEvent } from 'react';
import { Link, Loader2, Search, Sparkles, Terminal, X } from 'lucide-react';
import type { AppMode } from '../../api/types';
import { KeyCap } from '../../components/KeyCap';
import { appModeLabels } from '../../lib/constants';
import { isPaletteQuery } from './palette';
import { BRAND, tint } from '../../lib/color';

interface Props {
  value: string;
  onChange: (text: string) => void;
  searching: boolean;
  refining: boolean;
  similarLabel: string | null;
  onLeaveSimilar: () => void;
  chatOpen: boolean;
  onToggleChat?: () => void;
  chatBlockedReason?: Exclude<AppMode, 'active'> | null;
  showEnterHint: boolean;
  onPaletteKey?: (event: KeyboardEvent<HTMLInputElement>) => void;
}

function LeadingIcon(props: { similar: boolean; palette: boolean; busy: boolean }) {
  if (props.similar) return <Link size={18} color={BRAND} />;
  if (props.palette) return <Terminal size={18} color={BRAND} />;
  if (props.busy) return <Loader2 size={18} color={BRAND} className="animate-spin-smooth" />;
  return <Search size={18} style={{ color: 'var(--overlay-text-muted)' }} />;
}

function AiButton(props: {
  open: boolean;
  onToggle: () => void;
  blockedReason: Exclude<AppMode, 'active'> | null;
}) {
  const { open, onToggle, blockedReason } = props;
  const lit = open && !blockedReason;
  const title = blockedReason
    ? `AI chat paused — switch out of ${appModeLabels[blockedReason]} mode to use it`
    : open
      ? 'Close AI chat'
      : 'Open AI chat';
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-disabled={blockedReason ? true : undefined}
      onClick={blockedReason ? undefined : onToggle}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 5,
        padding: '5px 10px',
        borderRadius: 8,
        fontSize: 12,
        fontWeight: 600,
        cursor: blockedReason ? 'not-allowed' : 'pointer',
        opacity: blockedReason ? 0.55 : 1,
        color: blockedReason
          ? 'var(--overlay-text-faint)'
          : lit
            ? BRAND
            : 'var(--overlay-text-secondary)',
        background: lit ? tint(BRAND, 0.18) : 'var(--overlay-bg-subtle)',
        border: `1px solid ${lit ? tint(BRAND, 0.4) : 'var(--overlay-border)'}`,
      }}
    >
      <Sparkles size={13} />
      AI
    </button>
  );
}

export function SearchInput(props: Props) {
  const { value, similarLabel } = props;
  const fieldRef = useRef<HTMLInputElement>(null);
  const palette = isPaletteQuery(value);
  const similar = similarLabel !== null;

  // Built afresh with every showing of the overlay: take the keyboard then.
  useEffect(() => fieldRef.current?.focus(), []);

  const clear = () => {
    if (similar) props.onLeaveSimilar();
    else props.onChange('');
    requestAnimationFrame(() => fieldRef.current?.focus());
  };

  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 14,
        padding: '16px 20px',
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      <LeadingIcon similar={similar} palette={palette} busy={props.searching || props.refining} />
      {similar ? (
        <span
          style={{
            flex: 1,
            fontSize: 15,
            fontStyle: 'italic',
            userSelect: 'none',
            color: 'var(--overlay-text-muted)',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
          }}
        >
          Similar to: {similarLabel}
        </span>
      ) : (
        <input
          ref={fieldRef}
          data-qs-search-input="1"
          aria-label="Search"
          value={value}
          placeholder="What are you looking for?"
          spellCheck={false}
          autoComplete="off"
          onChange={(event) => props.onChange(event.target.value)}
          onKeyDown={palette ? props.onPaletteKey : undefined}
          style={{
            flex: 1,
            minWidth: 0,
            fontSize: 15,
            fontWeight: 500,
            color: 'var(--overlay-text)',
            caretColor: BRAND,
            background: 'transparent',
            border: 'none',
            outline: 'none',
          }}
        />
      )}
      {props.showEnterHint && !palette && (
        <span
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 6,
            maxWidth: 240,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
            pointerEvents: 'none',
            fontSize: 12,
            fontStyle: 'italic',
            color: 'var(--overlay-text-faint)',
          }}
        >
          <KeyCap>↵</KeyCap>
          to search
        </span>
      )}
      {(value !== '' || similar) && (
        <button
          type="button"
          aria-label={similar ? 'Leave similar files' : 'Clear search'}
          onClick={clear}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            width: 20,
            height: 20,
            borderRadius: 6,
            color: 'var(--overlay-text-muted)',
            cursor: 'pointer',
          }}
        >
          <X size={14} />
        </button>
      )}
      {props.onToggleChat && (
        <AiButton
          open={props.chatOpen}
          onToggle={props.onToggleChat}
          blockedReason={props.chatBlockedReason ?? null}
        />
      )}
    </div>
  );
}
