// A tip that appears after the pointer rests on an element: centred under it
// (or over it), drawn above everything and ignoring the mouse.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { TipBubble, type TipAnchor } from './TipBubble';

interface Props {
  tip: ReactNode;
  delay?: number;
  placement?: 'bottom' | 'top';
  maxWidth?: number;
  children: ReactNode;
}

export function HoverTip({
  tip,
  delay = 900,
  placement = 'bottom',
  maxWidth = 280,
  children,
}: Props) {
  const wrapperRef = useRef<HTMLSpanElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const [anchor, setAnchor] = useState<TipAnchor | null>(null);

  useEffect(() => () => clearTimeout(timer.current), []);

  const start = () => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const rect = wrapperRef.current?.getBoundingClientRect();
      if (rect)
        setAnchor({ left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom });
    }, delay);
  };
  const stop = () => {
    clearTimeout(timer.current);
    setAnchor(null);
  };

  return (
    <span
      ref={wrapperRef}
      onMouseEnter={start}
      onMouseLeave={stop}
      style={{ display: 'inline-flex' }}
    >
      {children}
      {anchor && (
        <TipBubble anchor={anchor} placement={placement} maxWidth={maxWidth}>
          {tip}
        </TipBubble>
      )}
    </span>
  );
}
