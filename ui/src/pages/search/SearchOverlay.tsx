// The search overlay's root: starts the overlay's share of the store and
// draws the card on the transparent window.

import { useEffect } from 'react';
import { Logo } from '../../components/Logo';
import { startOverlay } from '../../store/eventBuses';
import { appStore } from '../pageStore';

export function SearchOverlay() {
  useEffect(() => startOverlay(appStore), []);

  return (
    <div className="flex h-full items-start justify-center pt-[18vh]">
      <section
        aria-label="Quillstone Search"
        className="overlay-content-anim w-[720px] max-w-[92vw] rounded-[14px] bg-[var(--overlay-bg)] p-5 text-[var(--overlay-text)] shadow-[var(--overlay-shadow)]"
      >
        <Logo height={18} />
      </section>
    </div>
  );
}
