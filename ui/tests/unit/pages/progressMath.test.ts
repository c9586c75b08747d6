import { describe, expect, it } from 'vitest';
import type { BackgroundSummaryState, IndexingProgress } from '../../../src/api/types';
import {
  cutMiddle,
  EtaEstimator,
  folderName,
  formatDuration,
} from '../../../src/pages/main/home/progressMath';
import { currentWork, isLibraryEmpty } from '../../../src/pages/main/home/workState';
import { filterFiles, pageCount } from '../../../src/pages/main/home/RecentActivity';
import type { IndexQueueItem, RecentFile } from '../../../src/api/types';

describe('progress texts', () => {
  it.each([
    [59, '59 sec'],
    [340, '6 min'],
    [3570, '1 hr'],
    [5400, '1 hr 30 min'],
    [90_000, 'more than a day'],
  ])('%i seconds read %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });

  it('keeps both ends of a long path and short texts whole', () => {
    const path = `/home/user/${'a'.repeat(58)}/report.pdf`;
    expect(path).toHaveLength(80);
    const cut = cutMiddle(path);
    expect(cut).toHaveLength(59);
    expect(cut).toBe(`${path.slice(0, 29)}…${path.slice(-29)}`);
    expect(cutMiddle('x'.repeat(60))).toBe('x'.repeat(60));
  });

  it.each([
    ['/home/me/Photos/', 'Photos'],
    ['C:\\Users\\me\\Docs', 'Docs'],
  ])('names the folder of %s', (path, name) => {
    expect(folderName(path)).toBe(name);
  });
});

describe('remaining-time estimate', () => {
  it('waits for 20 samples, then uses the median time per file', () => {
    const eta = new EtaEstimator(0, 200, 0);
    let now = 0;
    for (let done = 1; done <= 19; done++)
      expect(eta.update(done, 200, false, true, (now += 2000))).toBeNull();
    // Ten files at once took 20 s: ten samples of 2 s each.
    expect(eta.update(29, 200, false, true, (now += 20_000))).toBe(342);
    expect(eta.update(30, 200, false, true, (now += 2000))).toBe(340);
  });

  it('does not count a pause as work and starts again for a new total', () => {
    const eta = new EtaEstimator(0, 100, 0);
    let now = 0;
    for (let done = 1; done <= 25; done++) eta.update(done, 100, false, true, (now += 1000));
    eta.update(25, 100, true, true, (now += 600_000));
    expect(eta.update(26, 100, false, true, (now += 1000))).toBe(74);
    expect(eta.update(26, 500, false, true, (now += 1000))).toBeNull();
  });
});

describe('home state', () => {
  const progress = (stage: IndexingProgress['stage']) => ({ stage }) as IndexingProgress;
  const summary = (changes: Partial<BackgroundSummaryState>) =>
    ({ enabled: true, done: 0, total: 0, current: null, ...changes }) as BackgroundSummaryState;

  const running = [{ status: 'active' }] as IndexQueueItem[];
  const waiting = [{ status: 'pending' }] as IndexQueueItem[];

  it.each([
    ['active', 'paused', [], null, 'indexing'],
    ['active', 'sweeping', [], null, 'indexing'],
    ['performance', 'extracting', [], null, null],
    ['gaming', 'extracting', [], null, null],
    ['active', 'complete', [], summary({ total: 5, done: 2 }), 'summarising'],
    ['active', 'idle', [], summary({ current: 'a.pdf' }), 'summarising'],
    ['active', 'idle', [], summary({ total: 5, done: 5 }), null],
    ['active', 'idle', [], summary({ enabled: false, total: 5 }), null],
    // A folder under way whose records this window has not heard (an earlier
    // "complete", a sweep's "idle"), and one only waiting its turn.
    ['active', 'complete', running, null, 'indexing'],
    ['active', 'idle', running, summary({ total: 5, done: 2 }), 'indexing'],
    ['active', 'complete', waiting, null, null],
  ] as const)('%s mode, stage %s, queue %j, summary %j → %s', (mode, stage, queue, state, work) => {
    expect(currentWork(mode, progress(stage), [...queue], state)).toBe(work);
  });

  it('counts a library with files but no folders as not empty', () => {
    expect(isLibraryEmpty({ file_count: 3 } as never, 0)).toBe(false);
    expect(isLibraryEmpty(null, 0)).toBe(true);
    expect(isLibraryEmpty(null, 1)).toBe(false);
  });
});

describe('recent files', () => {
  const file = (filename: string, extension: string, path: string) =>
    ({ filename, extension, path }) as RecentFile;

  it('filters the loaded page by name, extension or path in any case', () => {
    const files = [
      file('report.PDF', 'PDF', '/a/report.PDF'),
      file('notes.txt', 'txt', '/pdfs/notes.txt'),
      file('photo.jpg', 'jpg', '/b/photo.jpg'),
    ];
    expect(filterFiles(files, 'PDF').map((f) => f.filename)).toEqual(['report.PDF', 'notes.txt']);
  });

  it.each([
    [0, 0],
    [50, 1],
    [51, 2],
    [7200, 99],
  ])('%i files make %i pages', (total, pages) => {
    expect(pageCount(total)).toBe(pages);
  });
});
