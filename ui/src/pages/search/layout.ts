// Where the overlay puts its card, preview and chat panel for a window width.

/** Where the card, preview and chat start and how tall they may be. */
export const FRAME = { top: '12vh', card: '60vh', side: '70vh', chat: 'min(70vh, 720px)' };

/** How the card, preview and chat look as panels. */
export const PANEL = {
  overflow: 'hidden',
  borderRadius: 14,
  background: 'var(--overlay-bg)',
  boxShadow: 'var(--overlay-shadow)',
  color: 'var(--overlay-text)',
} as const;

const CARD_HALF_WIDTH = 340;
const GAP = 12;

export interface OverlayLayout {
  preview: { visible: boolean; width: number };
  chat: { placement: 'side' | 'narrow'; width: number; right: number };
}

export function overlayLayout(windowWidth: number): OverlayLayout {
  const cardLeft = windowWidth / 2 - CARD_HALF_WIDTH - GAP;
  const previewRoom = cardLeft - 24;
  const chatRoom = cardLeft - 16;
  const side = chatRoom >= 280;
  return {
    preview: { visible: previewRoom >= 360, width: Math.min(600, previewRoom) },
    chat: side
      ? { placement: 'side', width: Math.min(440, chatRoom), right: windowWidth - cardLeft }
      : { placement: 'narrow', width: Math.min(440, windowWidth - 32), right: 0 },
  };
}
