// The active-hours card above the folder list: limits indexing and AI
// summaries to a daily window. Every change is sent to the core at once.

import { useEffect, useState } from 'react';
import { ChevronDown, ChevronRight, Clock } from 'lucide-react';
import * as core from '../../../api/commands';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import { TimeOfDayPicker } from '../schedule/TimeOfDayPicker';
import { formatTimeOfDay } from '../schedule/timeOfDay';
import { BRAND } from '../../../lib/color';

export function ActiveHoursSwitch({
  on,
  onChange,
}: {
  on: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label="Active hours"
      onClick={(event) => {
        event.stopPropagation();
        onChange(!on);
      }}
      className="relative h-5 w-9 shrink-0 rounded-full"
      style={{
        background: on ? BRAND : 'transparent',
        border: on ? `1.5px solid ${BRAND}` : '1.5px solid var(--border-color)',
      }}
    >
      <span
        className="absolute top-1/2 h-3.5 w-3.5 -translate-y-1/2 rounded-full transition-[left] duration-200"
        style={{ left: on ? 17 : 1, background: on ? '#fff' : 'var(--text-tertiary)' }}
      />
    </button>
  );
}

interface Hours {
  enabled: boolean;
  start: number;
  end: number;
}

export function activeHoursSummary({ enabled, start, end }: Hours): string {
  if (!enabled) return 'Off';
  if (start === end) return 'Always (24-hour)';
  return `${formatTimeOfDay(start)} → ${formatTimeOfDay(end)}`;
}

export function ActiveHoursCard() {
  const [hours, setHours] = useState<Hours>({ enabled: false, start: 1320, end: 360 });
  const [open, setOpen] = useState(false);
  const { run: read } = useCommand(core.getGlobalActiveHours, {
    log: 'Failed to load active hours:',
  });
  const save = useCommand(core.setGlobalActiveHours, { log: 'Failed to save active hours:' });

  useEffect(() => {
    void read().then(
      (stored) =>
        stored !== NO_ANSWER &&
        setHours({ enabled: stored.enabled, start: stored.start_min, end: stored.end_min }),
    );
  }, [read]);

  const change = (changes: Partial<Hours>) => {
    const next = { ...hours, ...changes };
    setHours(next);
    void save.run(next.enabled, next.start, next.end);
  };

  return (
    <section
      aria-label="Active hours"
      className="mb-4 rounded-[var(--card-radius)] border border-[var(--border-subtle)] bg-[var(--bg-secondary)] px-4 py-3"
    >
      <div
        role="button"
        tabIndex={0}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        onKeyDown={(event) => event.key === 'Enter' && setOpen(!open)}
        className="flex cursor-pointer items-center gap-2"
      >
        {open ? <ChevronDown size={13} /> : <ChevronRight size={13} />}
        <Clock size={14} color={hours.enabled ? BRAND : 'var(--text-tertiary)'} />
        <span className="text-[12.5px] font-semibold text-[var(--text-primary)]">Active hours</span>
        <span
          className={`text-[12px] ${hours.enabled ? 'font-semibold text-brand-blue' : 'text-[var(--text-tertiary)]'}`}
        >
          {activeHoursSummary(hours)}
        </span>
        <span className="ml-auto">
          <ActiveHoursSwitch on={hours.enabled} onChange={(enabled) => change({ enabled })} />
        </span>
      </div>
      {open &&
        (hours.enabled ? (
          <div className="mt-3 text-[12px] text-[var(--text-secondary)]">
            <div className="flex flex-wrap items-center gap-2">
              From
              <TimeOfDayPicker minutes={hours.start} onChange={(start) => change({ start })} />
              to
              <TimeOfDayPicker minutes={hours.end} onChange={(end) => change({ end })} />
            </div>
            <p className="mt-2 italic text-[var(--text-tertiary)]">
              Outside this window, both indexing and AI summary generation pause.
            </p>
          </div>
        ) : (
          <p className="mt-3 text-[12px] text-[var(--text-tertiary)]">
            Toggle on to restrict indexing AND AI summaries to a specific time window. Useful for
            keeping daytime CPU/GPU free.
          </p>
        ))}
    </section>
  );
}
