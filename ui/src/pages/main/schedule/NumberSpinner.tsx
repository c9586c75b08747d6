// A small number field with up and down buttons that wrap around its range.

import { ChevronDown, ChevronUp } from 'lucide-react';
import { spin } from './resolveSchedule';

export interface NumberSpinnerProps {
  value: number;
  min: number;
  max: number;
  step?: number;
  onChange: (value: number) => void;
  pad: number;
  ariaLabel: string;
}

export function NumberSpinner({
  value,
  min,
  max,
  step = 1,
  onChange,
  pad,
  ariaLabel,
}: NumberSpinnerProps) {
  const arrow = 'flex h-4 w-5 items-center justify-center rounded hover:bg-[var(--bg-hover)]';
  return (
    <span className="inline-flex items-center rounded-lg border border-[var(--border-color)] bg-[var(--bg-primary)] p-0.5">
      <input
        type="text"
        inputMode="numeric"
        aria-label={ariaLabel}
        value={String(value).padStart(pad, '0')}
        onChange={(event) => {
          const typed = parseInt(event.target.value, 10);
          if (typed >= min && typed <= max) onChange(typed);
        }}
        className="w-9 border-0 bg-transparent text-center text-[16px] font-semibold tabular-nums text-[var(--text-primary)] outline-none"
      />
      <span className="flex flex-col">
        <button
          type="button"
          aria-label={`Increase ${ariaLabel}`}
          onClick={() => onChange(spin(value, step, min, max))}
          className={arrow}
        >
          <ChevronUp size={12} />
        </button>
        <button
          type="button"
          aria-label={`Decrease ${ariaLabel}`}
          onClick={() => onChange(spin(value, -step, min, max))}
          className={arrow}
        >
          <ChevronDown size={12} />
        </button>
      </span>
    </span>
  );
}
