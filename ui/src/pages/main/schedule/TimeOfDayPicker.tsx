// The 12-hour time picker of the schedule dialog and the active-hours card:
// hour and minute spinners and an AM/PM switch over minutes after midnight.

import { NumberSpinner } from './NumberSpinner';
import { fromClock, toClock, type ClockTime } from './timeOfDay';

export interface TimeOfDayPickerProps {
  minutes: number;
  onChange: (minutes: number) => void;
}

export function TimeOfDayPicker({ minutes, onChange }: TimeOfDayPickerProps) {
  const clock = toClock(minutes);
  const change = (changes: Partial<ClockTime>) => onChange(fromClock({ ...clock, ...changes }));
  return (
    <span className="inline-flex items-center gap-2">
      <NumberSpinner
        value={clock.hour}
        min={1}
        max={12}
        pad={2}
        ariaLabel="Hour"
        onChange={(hour) => change({ hour })}
      />
      <span className="text-[16px] font-semibold text-[var(--text-tertiary)]">:</span>
      <NumberSpinner
        value={clock.minute}
        min={0}
        max={59}
        step={5}
        pad={2}
        ariaLabel="Minute"
        onChange={(minute) => change({ minute })}
      />
      <span className="flex overflow-hidden rounded-lg border border-[var(--border-color)]">
        {(['AM', 'PM'] as const).map((half) => {
          const current = clock.pm === (half === 'PM');
          return (
            <button
              key={half}
              type="button"
              aria-pressed={current}
              onClick={() => change({ pm: half === 'PM' })}
              className={`px-2.5 py-1 text-[12px] ${current ? 'bg-brand-blue text-white' : 'text-[var(--text-secondary)]'}`}
            >
              {half}
            </button>
          );
        })}
      </span>
    </span>
  );
}
