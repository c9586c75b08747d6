import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DuplicateFile, DuplicateGroup } from '../../../src/api/types';
import { DuplicatesView } from '../../../src/pages/main/duplicates/DuplicatesView';
import {
  duplicateGroupKey,
  filterGroups,
  pickKeepFile,
  planTrash,
  shortenPath,
  similarityBand,
} from '../../../src/pages/main/duplicates/duplicateGroups';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const file = (path: string, modified_at = '2026-01-01', size_bytes = 100): DuplicateFile => ({
  path,
  filename: path.split('/').pop()!,
  extension: 'txt',
  size_bytes,
  modified_at,
});
const group = (files: DuplicateFile[], changes: Partial<DuplicateGroup> = {}): DuplicateGroup => ({
  match_type: 'identical',
  similarity: 1,
  files,
  count: files.length,
  size_bytes: 0,
  wasted_bytes: 100 * (files.length - 1),
  ...changes,
});

describe('duplicate groups', () => {
  it.each([
    [
      'the newest',
      [file('/a', '2026-01-01'), file('/b', '2026-02-01'), file('/c', '2025-01-01')],
      '/b',
    ],
    [
      'the larger of the newest',
      [file('/a', '2026-02-01', 5), file('/b', '2026-02-01', 9), file('/c')],
      '/b',
    ],
    ['the first of equals', [file('/a', '2026-02-01'), file('/b', '2026-02-01'), file('/c')], '/a'],
  ])('keeps %s', (_, files, kept) => {
    expect(pickKeepFile(group(files)).path).toBe(kept);
  });

  it('keys a group by its sorted paths', () => {
    expect(duplicateGroupKey(group([file('/b'), file('/a'), file('/B')]))).toBe('/B|/a|/b');
  });

  it.each([
    [0.951, undefined, 'high'],
    [0.97, undefined, 'very_high'],
    [0.9, undefined, 'medium'],
    [0.99, 'medium' as const, 'medium'],
  ])('similarity %f with band %s is %s', (similarity, similarity_band, band) => {
    expect(similarityBand(group([file('/a')], { similarity, similarity_band }))).toBe(band);
  });

  it('shortens only long paths', () => {
    expect(shortenPath('C:\\Users\\me\\Documents\\Projects\\Archive\\2023\\x\\y\\file.txt')).toBe(
      '.../x/y/file.txt',
    );
    expect(shortenPath('C:\\short\\file.txt')).toBe('C:/short/file.txt');
  });

  it('never trashes a kept file, also when groups share files', () => {
    // /b is a surplus copy in the identical group but the kept file of the near one.
    const identical = group([file('/a', '2026-03-01'), file('/b', '2026-01-01')]);
    const near = group([file('/b', '2026-01-01'), file('/c', '2025-01-01')], {
      match_type: 'near',
      similarity: 0.96,
    });
    const plan = planTrash(new Set(['/a', '/b', '/c']), [identical, near]);
    expect(plan.paths).toEqual(['/c']);
    expect(plan.perGroup).toEqual([{ moving: ['/c'], kept: '/b' }]);
  });
});

describe('duplicate filters', () => {
  const near = (name: string, similarity: number, extension = 'txt', wasted = 100) => ({
    group: group([{ ...file(`/${name}`), extension }, file(`/${name}2`)], {
      match_type: 'near',
      similarity,
      wasted_bytes: wasted,
    }),
  });
  const items = [
    near('Report', 0.99, 'PDF', 50),
    near('notes', 0.9, 'txt', 300),
    near('report-old', 0.95, 'txt', 300),
  ];
  const names = (shown: typeof items) => shown.map(({ group }) => group.files[0]!.filename);

  it.each([
    ['no filter, by wasted size, ties in scan order', {}, ['notes', 'report-old', 'Report']],
    ['a name, ignoring case', { name: 'REPORT' }, ['report-old', 'Report']],
    ['an extension, lower-cased', { extensions: ['pdf'] }, ['Report']],
    ['a similarity minimum', { minSimilarity: 0.93 }, ['report-old', 'Report']],
    ['lowest similarity first', { sort: 'similarity-low' }, ['notes', 'report-old', 'Report']],
    ['by name', { sort: 'name' }, ['notes', 'Report', 'report-old']],
  ] as const)('%s', (_case, changes, expected) => {
    const filters = { name: '', extensions: [], minSimilarity: 0, sort: 'wasted', ...changes };
    expect(names(filterGroups(items, filters as never, true))).toEqual(expected);
  });
});

describe('Duplicates view', () => {
  let fake: FakeCore;
  const pristine = appStore.getState();
  const settleAll = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

  beforeEach(() => {
    localStorage.clear();
    appStore.setState(pristine, true);
    fake = attachFakeCore().reply('find_all_duplicates', () => ({
      groups: [
        group([
          file('/x/new.txt', '2026-03-01'),
          file('/x/old.txt'),
          file('/y/older.txt', '2025-01-01'),
        ]),
      ],
      total_groups: 1,
      total_wasted_bytes: 200,
    }));
  });
  afterEach(() => vi.restoreAllMocks());

  it('scans on opening, selects the copies and trashes them but never the kept file', async () => {
    fake.reply('trash_files', () => ({ trashed: 1, failed: 1 }));
    render(<DuplicatesView />);
    await settleAll();
    expect(fake.argsOf('find_all_duplicates')).toEqual([{ threshold: 0.95 }]);
    expect(screen.getByText('1 group — 200 B wasted')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: /new\.txt × 3/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Select All Copies' }));
    expect(screen.getByRole('button', { name: 'Deselect All' })).toBeInTheDocument();
    // Ticking the kept file by hand does not put it in the trash set.
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select /x/new.txt' }));
    expect(screen.getByText('2 files (200 B)')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Move to Trash' }));
    const confirmation = screen.getByRole('alertdialog', { name: 'Move to the Trash' });
    // It lists the files that go, not the group's name, which is the kept file's.
    const listed = within(confirmation)
      .getAllByRole('listitem')
      .map((item) => item.textContent);
    expect(listed).toEqual(['/x/old.txt — keeps /x/new.txt', '/y/older.txt — keeps /x/new.txt']);
    expect(confirmation).toHaveTextContent('Move 2 files (200 B) to the Trash?');
    expect(confirmation).toHaveTextContent('Files can be recovered from the Trash.');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await settleAll();
    expect(fake.argsOf('trash_files')).toEqual([{ paths: ['/x/old.txt', '/y/older.txt'] }]);
    expect(screen.getByText(/Moved 1 file to the Trash \(1 failed\)/)).toBeInTheDocument();
    expect(fake.argsOf('find_all_duplicates')).toHaveLength(2);
  });

  it('names the Recycle Bin on Windows', async () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0',
    );
    fake.reply('trash_files', () => ({ trashed: 2, failed: 0 }));
    render(<DuplicatesView />);
    await settleAll();
    fireEvent.click(screen.getByRole('button', { name: /new\.txt × 3/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Select All Copies' }));
    fireEvent.click(screen.getByRole('button', { name: 'Move to Trash' }));
    const confirmation = screen.getByRole('alertdialog', { name: 'Move to Recycle Bin' });
    expect(confirmation).toHaveTextContent('Move 2 files (200 B) to Recycle Bin?');
    expect(confirmation).toHaveTextContent('Files can be recovered from the Recycle Bin.');
    fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
    await settleAll();
    expect(screen.getByText('Moved 2 files to Recycle Bin')).toBeInTheDocument();
  });

  it('keeps excluded groups aside across openings', async () => {
    const { unmount } = render(<DuplicatesView />);
    await settleAll();
    fireEvent.click(screen.getByRole('button', { name: /new\.txt × 3/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Exclude' }));
    unmount();
    render(<DuplicatesView />);
    await settleAll();
    expect(screen.getByRole('tab', { name: 'Excluded (1)' })).toBeInTheDocument();
    expect(screen.getByRole('tab', { name: 'Identical (0)' })).toBeInTheDocument();
  });

  it('starts no scan while another background task runs', async () => {
    appStore.setState({
      backgroundTask: {
        key: 'backfill_captions',
        done: 0,
        total: 0,
        current: null,
        started_at_ms: 0,
      },
    });
    render(<DuplicatesView />);
    await settleAll();
    expect(fake.argsOf('find_all_duplicates')).toEqual([]);
    expect(screen.getByText('Click Scan to check')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Scan' })).toHaveAttribute(
      'title',
      'Blocked: Add AI captions is running',
    );
  });

  it('filters by name, bulk-excludes ticked groups and resets filters on a tab change', async () => {
    fake.reply('find_all_duplicates', () => ({
      groups: ['alpha', 'beta', 'gamma', 'delta', 'omega'].map((name) =>
        group([file(`/a/${name}.txt`), file(`/b/${name}.txt`)]),
      ),
      total_groups: 5,
      total_wasted_bytes: 500,
    }));
    render(<DuplicatesView />);
    await settleAll();
    expect(screen.getByText('5 groups — 500 B wasted')).toBeInTheDocument();
    fireEvent.change(screen.getByPlaceholderText('Filter by name...'), {
      target: { value: 'ta' },
    });
    expect(screen.getByText('2 of 5 groups visible')).toBeInTheDocument();

    const all = screen.getByRole('checkbox', { name: 'Select all shown groups' });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Select group beta.txt' }));
    expect(all).toHaveProperty('indeterminate', true);
    expect(screen.getByText('1 group selected')).toBeInTheDocument();
    fireEvent.click(all);
    expect(screen.getByText('2 groups selected')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: /Exclude selected/ }));
    expect(screen.getByRole('tab', { name: 'Excluded (2)' })).toBeInTheDocument();
    expect(screen.getByText('0 of 3 groups visible')).toBeInTheDocument();
    expect(screen.getByText('No duplicates match your filters')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('tab', { name: 'Near-matches (0)' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Identical (3)' }));
    expect(screen.getByPlaceholderText('Filter by name...')).toHaveValue('');
    expect(screen.getByText('3 groups — 300 B wasted')).toBeInTheDocument();
  });

  it('counts near groups per similarity chip whatever the other filters', async () => {
    fake.reply('find_all_duplicates', () => ({
      groups: [0.99, 0.97, 0.94, 0.86].map((similarity, i) =>
        group([file(`/n${i}.txt`), file(`/m${i}.txt`)], { match_type: 'near', similarity }),
      ),
      total_groups: 4,
      total_wasted_bytes: 400,
    }));
    render(<DuplicatesView />);
    await settleAll();
    fireEvent.click(screen.getByRole('tab', { name: 'Near-matches (4)' }));
    fireEvent.change(screen.getByPlaceholderText('Filter by name...'), {
      target: { value: 'n0' },
    });
    expect(screen.getByRole('button', { name: 'All 4' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Likely+ 3' })).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Very similar only 2' }));
    expect(screen.getByText('1 of 4 groups visible')).toBeInTheDocument();
  });
});
