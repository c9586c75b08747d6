// The overlay's surfaces around the card, each placed by the layout: the
// preview to its right, the chat beside it (or over it where there is no
// room), and the help button in the corner.

import { CircleHelp } from 'lucide-react';
import type { SearchResult } from '../../api/types';
import { useEscapeLayer } from '../../lib/escapeLayers';
import { surface } from '../../lib/windowSurfaces';
import { useAppStore } from '../pageStore';
import { ChatPanel } from './chat/ChatPanel';
import { FRAME, PANEL, type OverlayLayout } from './layout';
import { useOverlay } from './overlayPage';
import { PreviewPanel } from './PreviewPanel';
import type { BlockedReason } from './ResultContextMenu';

/** The chat beside the card when there is room, else centred over a dimming layer. */
export function ChatPlacement({
  layout,
  onClose,
}: {
  layout: OverlayLayout['chat'];
  onClose: () => void;
}) {
  const side = layout.placement === 'side';
  // Over the card it is a layer of its own that Esc closes first.
  useEscapeLayer(!side, onClose);
  return (
    <>
      {!side && (
        <div
          onClick={onClose}
          className="animate-in"
          style={{ position: 'fixed', inset: 0, zIndex: 30, background: 'rgba(0,0,0,0.35)' }}
        />
      )}
      <aside
        {...surface}
        aria-label="AI chat"
        className={side ? 'animate-slide-left' : 'animate-in'}
        style={{
          position: 'fixed',
          top: FRAME.top,
          zIndex: side ? 1 : 31,
          width: layout.width,
          height: FRAME.chat,
          ...(side ? { right: layout.right } : { left: 0, right: 0, margin: '0 auto' }),
          ...PANEL,
        }}
      >
        <ChatPanel onClose={onClose} />
      </aside>
    </>
  );
}

/** The preview of the selected row or the active pin, to the card's right. */
export function PreviewPlacement({
  target,
  width,
  summariesEnabled,
  onAskAi,
  blockedReason,
}: {
  target: SearchResult;
  width: number;
  summariesEnabled: boolean;
  onAskAi?: (row: SearchResult) => void;
  blockedReason: BlockedReason | null;
}) {
  const overlay = useOverlay((state) => state);
  const query = useAppStore((state) => state.query);
  return (
    <aside
      {...surface}
      aria-label="Preview"
      className="animate-slide-right"
      style={{
        position: 'fixed',
        top: FRAME.top,
        left: `calc(50% + 340px + 12px)`,
        width,
        maxHeight: FRAME.side,
        display: 'flex',
        flexDirection: 'column',
        ...PANEL,
      }}
    >
      <PreviewPanel
        showing={overlay.showCounter}
        target={target}
        pins={overlay.pins.pins}
        activePin={overlay.pins.active}
        onActivatePin={overlay.activatePin}
        onUnpin={overlay.unpin}
        onDismiss={overlay.dismissPreview}
        summariesEnabled={summariesEnabled}
        query={query}
        onAskAi={onAskAi}
        blockedReason={blockedReason}
      />
    </aside>
  );
}

export function HelpButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button
      {...surface}
      type="button"
      title="Help (Ctrl+/)"
      aria-label="Help"
      onClick={onOpen}
      style={{
        position: 'fixed',
        right: 'calc(20px + var(--overlay-edge-pad, 16px))',
        bottom: 'calc(20px + var(--overlay-edge-pad, 16px))',
        zIndex: 50,
        width: 42,
        height: 42,
        borderRadius: '50%',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        cursor: 'pointer',
        color: 'var(--overlay-text-secondary)',
        background: 'var(--overlay-bg)',
        boxShadow: 'var(--overlay-shadow)',
      }}
    >
      <CircleHelp size={20} />
    </button>
  );
}
