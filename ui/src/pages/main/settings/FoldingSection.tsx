// A Settings section whose title folds and unfolds it; open when shown.

import { useState } from 'react';
import { ChevronDown, ChevronRight } from 'lucide-react';

export function FoldingSection({ title, children }: { title: string; children: React.ReactNode }) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        className={`mt-8 flex w-full items-center gap-1.5 text-[11px] font-semibold uppercase tracking-[1px] text-[var(--text-secondary)] opacity-80 ${open ? 'mb-4' : ''}`}
      >
        {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        {title}
      </button>
      {open && <div className="animate-slide-up">{children}</div>}
    </>
  );
}
