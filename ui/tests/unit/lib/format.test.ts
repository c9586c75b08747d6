// Runs in Europe/Berlin (summer time, UTC+2 in May) with the en-US locale.
import { describe, expect, it } from 'vitest';
import {
  formatAge,
  formatAgeWeeks,
  formatBytes,
  formatBytesOrDash,
  formatBytesUpToMb,
  formatCompactSize,
  formatCountdown,
  formatDaysAgo,
  formatFilterSize,
  formatModelSize,
  formatPlannedTime,
  formatShortDate,
} from '../../../src/lib/format';

const KB = 1024;
const MB = KB * KB;
const GB = MB * KB;

describe('size formatters', () => {
  it.each([
    [formatBytes, 0, '0 B'],
    [formatBytes, 1023, '1023 B'],
    [formatBytes, 1536, '1.5 KB'],
    [formatBytes, MB, '1.0 MB'],
    [formatBytes, 5.5 * GB, '5.5 GB'],
    [formatBytesOrDash, 0, '—'],
    [formatBytesOrDash, -5, '—'],
    [formatBytesOrDash, 1536, '2 KB'],
    [formatBytesOrDash, 3 * MB, '3.0 MB'],
    [formatBytesOrDash, 1.5 * GB, '1.50 GB'],
    [formatBytesUpToMb, 512, '512 B'],
    [formatBytesUpToMb, 1536, '1.5 KB'],
    [formatBytesUpToMb, 2 * GB, '2048.0 MB'],
    [formatModelSize, 471, '471 MB'],
    [formatModelSize, 999, '999 MB'],
    [formatModelSize, 1000, '1.0 GB'],
    [formatModelSize, 2270, '2.3 GB'],
    [formatModelSize, 4700, '4.7 GB'],
    [formatFilterSize, null, ''],
    [formatFilterSize, 1536, '2 KB'],
    [formatFilterSize, 10 * MB, '10.0 MB'],
    [formatFilterSize, 25 * MB, '25 MB'],
    [formatFilterSize, 2 * GB, '2.0 GB'],
    [formatCompactSize, 12 * KB, '12KB'],
    [formatCompactSize, 3.4 * MB, '3.4MB'],
    [formatCompactSize, null, ''],
  ] as [(bytes: number | null) => string, number | null, string][])(
    '%o of %d is %j',
    (format, bytes, text) => {
      expect(format(bytes)).toBe(text);
    },
  );
});

/** A wall-clock time in Berlin in May 2024 (UTC+2), as milliseconds. */
const berlin = (day: number, hour: number, minute = 0) => Date.UTC(2024, 4, day, hour - 2, minute);
const now = berlin(15, 14); // Wednesday, 15 May 2024, 14:00
const iso = (ms: number) => new Date(ms).toISOString();
const before = (ms: number) => iso(now - ms);
const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

describe('age formatters', () => {
  it.each([
    [formatAge, before(30 * SECOND), 'just now'],
    [formatAge, before(5 * MINUTE), '5m ago'],
    [formatAge, before(3 * HOUR), '3h ago'],
    [formatAge, before(2 * DAY), '2d ago'],
    [formatAge, before(10 * DAY), '5/5/2024'],
    [formatAgeWeeks, before(59 * SECOND), 'just now'],
    [formatAgeWeeks, before(6 * DAY), '6d ago'],
    [formatAgeWeeks, before(20 * DAY), '2w ago'],
    [formatAgeWeeks, before(40 * DAY), 'Apr 5'],
    [formatAgeWeeks, 'yesterday-ish', 'yesterday-ish'],
    [formatDaysAgo, before(HOUR), 'Today'],
    [formatDaysAgo, before(30 * HOUR), 'Yesterday'],
    [formatDaysAgo, before(10 * DAY), '10d ago'],
    [formatDaysAgo, before(45 * DAY), '3/31/2024'],
    [formatDaysAgo, 'n/a', 'n/a'],
  ])('%o of %s is %j', (format, text, shown) => {
    expect(format(text, now)).toBe(shown);
  });

  it('shows dates of cameras, which are no ISO dates, unchanged', () => {
    expect(formatShortDate('2024-01-02T10:00:00Z')).toBe('Jan 2, 2024');
    expect(formatShortDate('2024:01:02 10:00:00')).toBe('2024:01:02 10:00:00');
  });
});

describe('planned times', () => {
  it.each([
    [now - 5 * MINUTE, now, 'any moment'],
    [now + 30 * SECOND, now, 'any moment'],
    [now + MINUTE, now, 'in 1 minute'],
    [now + 45 * MINUTE, now, 'in 45 minutes'],
    [now + HOUR, now, 'in 1 hour (3:00 PM)'],
    [now + 3 * HOUR, now, 'in 3 hours (5:00 PM)'],
    [berlin(15, 21), berlin(15, 8), 'tonight at 9:00 PM'],
    [berlin(16, 9, 30), now, 'tomorrow at 9:30 AM'],
    // Past local midnight but still the same day in UTC.
    [berlin(16, 0, 30), berlin(15, 23, 30), 'tomorrow at 12:30 AM'],
    [berlin(18, 10), now, 'Sat, May 18 at 10:00 AM'],
  ])('countdown to %d at %d reads %j', (at, from, text) => {
    expect(formatCountdown(at, from)).toBe(text);
  });

  it.each([
    [berlin(15, 16), 'today at 4:00 PM'],
    [berlin(16, 7, 5), 'tomorrow at 7:05 AM'],
    [berlin(20, 18), 'Mon, May 20 at 6:00 PM'],
  ])('planned time %d reads %j', (at, text) => {
    expect(formatPlannedTime(at, now)).toBe(text);
  });
});
