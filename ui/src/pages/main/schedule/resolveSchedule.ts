// When a newly added folder should start indexing, from the dialog's choice.
// The custom choice's time is a time of day in minutes after midnight.

import { formatTimeOfDay } from './timeOfDay';

export type ScheduleChoice = 'now' | '1h' | '4h' | 'tonight' | 'morning' | 'custom';

export type Schedule =
  { kind: 'now'; label: string } | { kind: 'scheduled'; timestampMs: number; label: string };

const HOUR_MS = 3_600_000;

export const localTime = (ms: number) =>
  new Date(ms).toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' });

/** The given local time of day today, or tomorrow when that is not later than now. */
function nextAt(now: number, minutes: number): number {
  const at = new Date(now);
  at.setHours(Math.floor(minutes / 60), minutes % 60, 0, 0);
  if (at.getTime() <= now) at.setDate(at.getDate() + 1);
  return at.getTime();
}

function tomorrowAt(now: number, hours: number): number {
  const at = new Date(now);
  at.setDate(at.getDate() + 1);
  at.setHours(hours, 0, 0, 0);
  return at.getTime();
}

/** The start of each later choice; `now` has none. */
export function startOf(choice: ScheduleChoice, now: number, customMinutes: number): number | null {
  switch (choice) {
    case 'now':
      return null;
    case '1h':
      return now + HOUR_MS;
    case '4h':
      return now + 4 * HOUR_MS;
    case 'tonight':
      return nextAt(now, 23 * 60);
    case 'morning':
      return tomorrowAt(now, 6);
    case 'custom':
      return nextAt(now, customMinutes);
  }
}

export function resolveSchedule(
  choice: ScheduleChoice,
  now: number,
  customMinutes: number,
): Schedule {
  const start = startOf(choice, now, customMinutes);
  if (start === null) return { kind: 'now', label: 'now' };
  const time = localTime(start);
  const sameDay = new Date(start).toDateString() === new Date(now).toDateString();
  const labels: Record<Exclude<ScheduleChoice, 'now'>, string> = {
    '1h': `in 1 hour (${time})`,
    '4h': `in 4 hours (${time})`,
    tonight: `tonight at ${time}`,
    morning: `tomorrow at ${time}`,
    custom: `${sameDay ? 'today' : 'tomorrow'} at ${formatTimeOfDay(customMinutes, { alwaysMinutes: true })}`,
  };
  return { kind: 'scheduled', timestampMs: start, label: labels[choice as keyof typeof labels] };
}

/** An hour from now, minutes rounded up to a multiple of five. */
export function initialCustomTime(now: number): number {
  const at = new Date(now + HOUR_MS);
  at.setMinutes(Math.ceil(at.getMinutes() / 5) * 5, 0, 0);
  return at.getHours() * 60 + at.getMinutes();
}

/** The spinner's next value: steps wrap to the other end of the range. */
export function spin(value: number, step: number, min: number, max: number): number {
  const next = value + step;
  if (next > max) return min;
  if (next < min) return max;
  return next;
}
