// A tip that appears after the pointer rests on an element: centred under it
// (or over it), drawn above everything and ignoring the mouse.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

interface Props {
  tip: ReactNode;
  delay?: number;
  placement?: 'bottom' | 'top';
  maxWidth?: number;
  children: ReactNode;
}

const OFFSET = 8;

export function HoverTip({
  tip,
  delay = 900,
  placement = 'bottom',
  maxWidth = 280,
  children,
}: Props) {
  const wrapperRef = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [point, setPoint] = useState<{ x: number; y: number } | null>(null);

  useEffect(() => () => clearTimeout(timer.current), []);

  const start = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const rect = wrapperRef.current?.getBoundingClientRect();
      if (!rect) return;
      const x = rect.left + rect.width / 2;
      setPoint({ x, y: placement === 'top' ? rect.top - OFFSET : rect.bottom + OFFSET });
    }, delay);
  };
  const stop = () => {
    clearTimeout(timer.current);
    setPoint(null);
  };

  return (
    <span
      ref={wrapperRef}
      onMouseEnter={start}
      onMouseLeave={stop}
      style={{ display: 'inline-flex' }}
    >
      {children}
      {point &&
        createPortal(
          <div
            role="tooltip"
            style={{
              position: 'fixed',
              left: point.x,
              top: point.y,
              transform: `translateX(-50%)${placement === 'top' ? ' translateY(-100%)' : ''}`,
              zIndex: 99999,
              pointerEvents: 'none',
              maxWidth,
              width: 'max-content',
              padding: '8px 10px',
              borderRadius: 8,
              fontSize: 11.5,
              lineHeight: 1.5,
              color: 'var(--overlay-text)',
              background: 'var(--overlay-bg)',
              border: '1px solid var(--overlay-border)',
              boxShadow: 'var(--shadow-overlay)',
              animation: 'tooltipFadeIn 0.12s ease-out',
            }}
          >
            {tip}
          </div>,
          document.body,
        )}
    </span>
  );
}
