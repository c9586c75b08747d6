// Texts and the remaining-time estimate of the progress cards.

/** A remaining time in words: "59 sec", "6 min", "1 hr 30 min", "more than a day". */
export function formatDuration(seconds: number): string {
  if (seconds < 60) return `${Math.round(seconds)} sec`;
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  if (hours >= 24) return 'more than a day';
  return rest === 0 ? `${hours} hr` : `${hours} hr ${rest} min`;
}

const MIDDLE_CUT_LIMIT = 60;
const MIDDLE_CUT_KEEP = 29;

/** Long paths keep both ends, which tell the most. */
export function cutMiddle(text: string): string {
  if (text.length <= MIDDLE_CUT_LIMIT) return text;
  return `${text.slice(0, MIDDLE_CUT_KEEP)}…${text.slice(-MIDDLE_CUT_KEEP)}`;
}

/** The last non-empty part of a path in either separator style. */
export const folderName = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? path;

export const percentOf = (done: number, total: number) =>
  total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;

const MAX_SAMPLES = 50;
const MIN_SAMPLES = 20;

/**
 * Remaining time from the median time per item over the recent run; pauses
 * are not counted as work and a new total starts afresh.
 */
export class EtaEstimator {
  private samples: number[] = [];
  private lastDone: number;
  private lastAt: number;
  private total: number;

  constructor(done: number, total: number, now: number) {
    this.lastDone = done;
    this.total = total;
    this.lastAt = now;
  }

  update(
    done: number,
    total: number,
    paused: boolean,
    active: boolean,
    now: number,
  ): number | null {
    if (total !== this.total) {
      this.samples = [];
      this.lastDone = done;
      this.lastAt = now;
      this.total = total;
    } else if (!active || paused) {
      this.lastAt = now;
    } else if (done > this.lastDone) {
      const grown = done - this.lastDone;
      const each = (now - this.lastAt) / 1000 / Math.max(1, grown);
      for (let i = 0; i < grown; i++) this.samples.push(each);
      if (this.samples.length > MAX_SAMPLES)
        this.samples.splice(0, this.samples.length - MAX_SAMPLES);
      this.lastDone = done;
      this.lastAt = now;
    }
    if (!active || paused || total <= 0 || done >= total || this.samples.length < MIN_SAMPLES)
      return null;
    const sorted = [...this.samples].sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)]!;
    return median > 0 ? Math.round((total - done) * median) : null;
  }
}
