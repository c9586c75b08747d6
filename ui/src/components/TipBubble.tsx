// The look of every tip of the pages: a small card drawn in the page, above
// everything and ignoring the mouse, centred under its anchor (or over it
// when there is no room below) and kept inside the window.

import { useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { surface } from '../lib/windowSurfaces';

const GAP = 8;
const EDGE = 6;

export interface TipAnchor {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Where a tip of this size goes beside its anchor in a window of this size. */
export function tipPosition(
  anchor: TipAnchor,
  size: { width: number; height: number },
  window: { width: number; height: number },
  placement: 'bottom' | 'top',
): { left: number; top: number } {
  const centre = (anchor.left + anchor.right) / 2;
  const left = Math.max(EDGE, Math.min(centre - size.width / 2, window.width - EDGE - size.width));
  const below = anchor.bottom + GAP;
  const above = anchor.top - GAP - size.height;
  const fitsBelow = below + size.height <= window.height - EDGE;
  const fitsAbove = above >= EDGE;
  const top =
    placement === 'top'
      ? fitsAbove || !fitsBelow
        ? above
        : below
      : fitsBelow || !fitsAbove
        ? below
        : above;
  return { left, top: Math.max(EDGE, top) };
}

export function TipBubble(props: {
  anchor: TipAnchor;
  placement?: 'bottom' | 'top';
  maxWidth?: number;
  children: ReactNode;
}) {
  const { anchor, placement = 'bottom', maxWidth = 280 } = props;
  const bubble = useRef<HTMLDivElement>(null);
  const [position, setPosition] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const box = bubble.current?.getBoundingClientRect();
    if (!box) return;
    setPosition(
      tipPosition(
        anchor,
        { width: box.width, height: box.height },
        { width: window.innerWidth, height: window.innerHeight },
        placement,
      ),
    );
  }, [anchor, placement]);
  return createPortal(
    <div
      {...surface}
      ref={bubble}
      role="tooltip"
      style={{
        position: 'fixed',
        left: position?.left ?? 0,
        top: position?.top ?? 0,
        visibility: position ? 'visible' : 'hidden',
        zIndex: 99999,
        pointerEvents: 'none',
        maxWidth,
        width: 'max-content',
        padding: '6px 10px',
        borderRadius: 8,
        fontSize: 11.5,
        lineHeight: 1.5,
        whiteSpace: 'pre-line',
        color: 'var(--overlay-text)',
        background: 'var(--overlay-bg)',
        border: '1px solid var(--overlay-border)',
        boxShadow: 'var(--shadow-overlay)',
        animation: 'tooltipFadeIn 0.12s ease-out',
      }}
    >
      {props.children}
    </div>,
    document.body,
  );
}
