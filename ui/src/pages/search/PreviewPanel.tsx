// The panel right of the card: the pin tabs, the close button and the
// preview of the pinned or selected result.

import { X } from 'lucide-react';
import type { SearchResult } from '../../api/types';
import { PreviewPane } from './preview/PreviewPane';
import type { BlockedReason } from './ResultContextMenu';
import { BRAND } from '../../lib/color';

interface Props {
  /** Counts the overlay's showings: each loads the preview again. */
  showing: number;
  target: SearchResult;
  pins: SearchResult[];
  activePin: number;
  onActivatePin: (position: number) => void;
  onUnpin: (position: number) => void;
  onDismiss: () => void;
  summariesEnabled: boolean;
  query: string;
  onAskAi?: (row: SearchResult) => void;
  blockedReason: BlockedReason | null;
}

function PinTabs(props: Pick<Props, 'pins' | 'activePin' | 'onActivatePin' | 'onUnpin'>) {
  return (
    <div
      role="tablist"
      aria-label="Pinned results"
      style={{
        display: 'flex',
        height: 36,
        paddingRight: 40,
        borderBottom: '1px solid var(--overlay-border)',
      }}
    >
      {props.pins.map((pin, position) => {
        const active = position === props.activePin;
        return (
          <div
            key={`${pin.file_id}:${pin.chunk_index}`}
            role="tab"
            aria-selected={active}
            onClick={() => props.onActivatePin(position)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 4,
              flex: '1 1 0',
              minWidth: 60,
              maxWidth: 180,
              padding: '0 8px',
              cursor: 'pointer',
              fontSize: 11.5,
              fontWeight: active ? 700 : 500,
              color: active ? 'var(--overlay-text)' : 'var(--overlay-text-secondary)',
              background: active ? 'var(--overlay-bg-hover)' : undefined,
              boxShadow: active ? `inset 0 -2px 0 ${BRAND}` : undefined,
            }}
          >
            <span
              style={{
                flex: 1,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {pin.filename}
            </span>
            <button
              type="button"
              aria-label={`Unpin ${pin.filename}`}
              onClick={(event) => {
                event.stopPropagation();
                props.onUnpin(position);
              }}
              style={{
                display: 'inline-flex',
                cursor: 'pointer',
                color: 'var(--overlay-text-muted)',
              }}
            >
              <X size={11} />
            </button>
          </div>
        );
      })}
    </div>
  );
}

export function PreviewPanel(props: Props) {
  const tabs = props.pins.length > 0;
  return (
    <>
      {tabs && <PinTabs {...props} />}
      <button
        type="button"
        aria-label="Close preview"
        onClick={props.onDismiss}
        style={{
          position: 'absolute',
          top: tabs ? 42 : 10,
          right: 10,
          width: 24,
          height: 24,
          display: 'inline-flex',
          alignItems: 'center',
          justifyContent: 'center',
          borderRadius: 6,
          cursor: 'pointer',
          color: 'var(--overlay-text-muted)',
          zIndex: 1,
        }}
      >
        <X size={14} />
      </button>
      <PreviewPane
        key={`${props.target.file_id}:${props.showing}`}
        result={props.target}
        query={props.query}
        onAskAi={props.onAskAi && (() => props.onAskAi!(props.target))}
        blockedReason={props.blockedReason}
        summariesEnabled={props.summariesEnabled}
      />
    </>
  );
}
