// The tip of any element with a `title`, drawn in the page after the pointer
// rests on it: the shell shows no tips of its own, since a window system
// without a compositor draws them as black boxes. Mounted once per page.

import { useEffect, useState } from 'react';
import { TipBubble, type TipAnchor } from './TipBubble';

const DELAY_MS = 700;

export function PageTips() {
  const [tip, setTip] = useState<{ text: string; anchor: TipAnchor } | null>(null);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    let resting: Element | null = null;
    const hide = () => {
      clearTimeout(timer);
      resting = null;
      setTip(null);
    };
    const onOver = (event: MouseEvent) => {
      const titled = event.target instanceof Element ? event.target.closest('[title]') : null;
      if (titled === resting) return;
      hide();
      const text = titled?.getAttribute('title')?.trim();
      if (!titled || !text) return;
      resting = titled;
      timer = setTimeout(() => {
        if (resting !== titled || !titled.isConnected) return;
        const { left, right, top, bottom } = titled.getBoundingClientRect();
        setTip({ text, anchor: { left, right, top, bottom } });
      }, DELAY_MS);
    };
    const onOut = (event: MouseEvent) => {
      if (event.relatedTarget === null) hide();
    };
    document.addEventListener('mouseover', onOver);
    document.addEventListener('mouseout', onOut);
    // A press, a key or a scroll ends the rest.
    const ends = ['mousedown', 'keydown', 'wheel', 'scroll'] as const;
    ends.forEach((name) => document.addEventListener(name, hide, true));
    window.addEventListener('blur', hide);
    return () => {
      clearTimeout(timer);
      document.removeEventListener('mouseover', onOver);
      document.removeEventListener('mouseout', onOut);
      ends.forEach((name) => document.removeEventListener(name, hide, true));
      window.removeEventListener('blur', hide);
    };
  }, []);
  return tip && <TipBubble anchor={tip.anchor}>{tip.text}</TipBubble>;
}
