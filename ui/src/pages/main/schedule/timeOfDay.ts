// A time of day as the pickers and the core hold it, minutes after midnight
// (0 … 1439), and its 12-hour clock form for the pickers' fields and labels.

export interface ClockTime {
  /** 1 … 12; 12 for midnight and noon. */
  hour: number;
  minute: number;
  pm: boolean;
}

export function toClock(minutes: number): ClockTime {
  const hour24 = Math.floor(minutes / 60);
  return { hour: hour24 % 12 === 0 ? 12 : hour24 % 12, minute: minutes % 60, pm: hour24 >= 12 };
}

export function fromClock({ hour, minute, pm }: ClockTime): number {
  return ((hour % 12) + (pm ? 12 : 0)) * 60 + minute;
}

/** "10 PM", "9:30 AM"; with `alwaysMinutes` also "10:00 PM". */
export function formatTimeOfDay(minutes: number, { alwaysMinutes = false } = {}): string {
  const { hour, minute, pm } = toClock(minutes);
  const suffix = pm ? 'PM' : 'AM';
  return minute === 0 && !alwaysMinutes
    ? `${hour} ${suffix}`
    : `${hour}:${String(minute).padStart(2, '0')} ${suffix}`;
}
