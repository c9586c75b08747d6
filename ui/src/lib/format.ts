// The formatters of sizes, ages and planned times that the views share.
// Dates and times follow the webview's locale.

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

interface SizeStyle {
  /** Decimals for KB, MB and GB; a null unit is not used (the next smaller one goes on). */
  kb: number;
  mb: number | ((megabytes: number) => number);
  gb: number | null;
  gap: string;
}

function formatSize(bytes: number, style: SizeStyle): string {
  const unit = (value: number, decimals: number, name: string) =>
    `${value.toFixed(decimals)}${style.gap}${name}`;
  if (bytes < KB) return `${bytes}${style.gap}B`;
  if (bytes < MB) return unit(bytes / KB, style.kb, 'KB');
  if (bytes < GB || style.gb === null) {
    const megabytes = bytes / MB;
    const decimals = typeof style.mb === 'function' ? style.mb(megabytes) : style.mb;
    return unit(megabytes, decimals, 'MB');
  }
  return unit(bytes / GB, style.gb, 'GB');
}

const filterMbDecimals = (megabytes: number) => (megabytes > 10 ? 0 : 1);

/** 0 gives "0 B", 1536 gives "1.5 KB". */
export const formatBytes = (bytes: number) => formatSize(bytes, { kb: 1, mb: 1, gb: 1, gap: ' ' });

export const formatBytesOrDash = (bytes: number) =>
  bytes <= 0 ? '—' : formatSize(bytes, { kb: 0, mb: 1, gb: 2, gap: ' ' });

/** Never larger than megabytes: 2 GiB is "2048.0 MB". */
export const formatBytesUpToMb = (bytes: number) =>
  formatSize(bytes, { kb: 1, mb: 1, gb: null, gap: ' ' });

/** Model sizes are decimal megabytes, as the model hub counts them. */
export const formatModelSize = (megabytes: number) =>
  megabytes >= 1000 ? `${(megabytes / 1000).toFixed(1)} GB` : `${megabytes} MB`;

export const formatFilterSize = (bytes: number | null) =>
  bytes === null ? '' : formatSize(bytes, { kb: 0, mb: filterMbDecimals, gb: 1, gap: ' ' });

/** As `formatFilterSize` with no blank before the unit: "12KB", "3.4MB". */
export const formatCompactSize = (bytes: number | null) =>
  bytes === null ? '' : formatSize(bytes, { kb: 0, mb: filterMbDecimals, gb: 1, gap: '' });

/** Counts with the locale's thousands separators. */
export const formatCount = (count: number) => count.toLocaleString();

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function parseDate(text: string): Date | null {
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

/** "{n}m ago", "{n}h ago", "{n}d ago" below a week; null beyond. */
function relativeWithinWeek(elapsedMs: number): string | null {
  if (elapsedMs < HOUR) return `${Math.floor(elapsedMs / MINUTE)}m ago`;
  if (elapsedMs < DAY) return `${Math.floor(elapsedMs / HOUR)}h ago`;
  if (elapsedMs < 7 * DAY) return `${Math.floor(elapsedMs / DAY)}d ago`;
  return null;
}

export function formatAge(iso: string, now = Date.now()): string {
  const date = parseDate(iso);
  if (!date) return iso;
  const elapsed = now - date.getTime();
  if (elapsed < MINUTE) return 'just now';
  return relativeWithinWeek(elapsed) ?? date.toLocaleDateString();
}

export function formatAgeWeeks(iso: string, now = Date.now()): string {
  const date = parseDate(iso);
  if (!date) return iso;
  const elapsed = now - date.getTime();
  if (elapsed < MINUTE) return 'just now';
  const recent = relativeWithinWeek(elapsed);
  if (recent) return recent;
  if (elapsed < 30 * DAY) return `${Math.floor(elapsed / DAY / 7)}w ago`;
  return date.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
}

export function formatDaysAgo(iso: string, now = Date.now()): string {
  const date = parseDate(iso);
  if (!date) return iso;
  const days = Math.floor((now - date.getTime()) / DAY);
  if (days <= 0) return 'Today';
  if (days === 1) return 'Yesterday';
  if (days < 30) return `${days}d ago`;
  return date.toLocaleDateString();
}

/** Texts that are no date, such as EXIF's "2024:01:02 10:00:00", are shown unchanged. */
export function formatShortDate(text: string): string {
  const date = parseDate(text);
  return date
    ? date.toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric' })
    : text;
}

const clockTime = (date: Date) =>
  date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });

/** Whole calendar days from today to the date, in local time. */
function calendarDaysAhead(date: Date, now: number): number {
  const midnight = (value: Date) =>
    new Date(value.getFullYear(), value.getMonth(), value.getDate()).getTime();
  return Math.round((midnight(date) - midnight(new Date(now))) / DAY);
}

/** "today at 9:30 AM", "tomorrow at …", else "Mon, Jan 6 at …". */
export function formatPlannedTime(atMs: number, now = Date.now()): string {
  const date = new Date(atMs);
  const days = calendarDaysAhead(date, now);
  if (days === 0) return `today at ${clockTime(date)}`;
  if (days === 1) return `tomorrow at ${clockTime(date)}`;
  const day = date.toLocaleDateString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
  });
  return `${day} at ${clockTime(date)}`;
}

/** "1 file", "2 files". */
export const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? '' : 's'}`;

export function formatCountdown(atMs: number, now = Date.now()): string {
  const ahead = atMs - now;
  if (ahead < MINUTE) return 'any moment';
  if (ahead < HOUR) return `in ${plural(Math.round(ahead / MINUTE), 'minute')}`;
  const date = new Date(atMs);
  if (calendarDaysAhead(date, now) === 0) {
    const hours = Math.round(ahead / HOUR);
    return hours < 12
      ? `in ${plural(hours, 'hour')} (${clockTime(date)})`
      : `tonight at ${clockTime(date)}`;
  }
  return formatPlannedTime(atMs, now);
}
