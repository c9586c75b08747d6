import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import type { FolderRow, IndexingProgress, IndexQueueItem } from '../../../src/api/types';
import { FolderCard } from '../../../src/pages/main/index/FolderCard';
import {
  folderCardState,
  folderProgressText,
  queueBadge,
  queuePlace,
} from '../../../src/pages/main/index/folderCardState';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const row = (changes: Partial<FolderRow> = {}): FolderRow =>
  ({
    id: 1,
    path: '/data/docs',
    priority: 0,
    file_count: 40,
    last_scan: '2026-01-01 10:00:00',
    fully_indexed_at: '2026-01-01 10:05:00',
    indexing_in_progress: false,
    watcher_enabled: true,
    ...changes,
  }) as FolderRow;
const item = (
  path: string,
  status: IndexQueueItem['status'] = 'pending',
  scheduled_at_ms: number | null = null,
): IndexQueueItem => ({ path, name: path, status, queued_at_ms: 0, scheduled_at_ms });
const progress = (changes: Partial<IndexingProgress>) =>
  ({ stage: 'extracting', files_processed: 0, files_total: 0, ...changes }) as IndexingProgress;

const FRESH = { last_scan: null, file_count: 0, fully_indexed_at: null };
const PARTIAL = { fully_indexed_at: null };

describe('folder card state', () => {
  it.each([
    ['indexed', {}, []],
    ['fresh', FRESH, []],
    ['partial', PARTIAL, []],
    ['pending', FRESH, [item('/data/docs')]],
    ['pending', PARTIAL, [item('/other', 'active'), item('/data/docs')]],
    ['active', {}, [item('/data/docs', 'active')]],
    ['indexed', { ...PARTIAL, indexing_in_progress: true }, []],
  ] as const)('%s for %j with queue %j', (state, changes, queue) => {
    const folder = row(changes);
    expect(folderCardState(folder, queuePlace(folder, [...queue]))).toBe(state);
  });

  const now = new Date(2026, 5, 10, 12, 0).getTime();
  const tomorrowSix = new Date(2026, 5, 11, 6, 0).getTime();
  it.each([
    ['alone in the queue', [item('/a', 'active')], false, 'Indexing now'],
    ['active and paused', [item('/a', 'active'), item('/b')], true, '1 of 2 · Paused'],
    ['second of three', [item('/x', 'active'), item('/a'), item('/y')], false, '2 of 3 · Pending'],
    [
      'scheduled ahead',
      [item('/x'), item('/a', 'pending', tomorrowSix)],
      false,
      'Scheduled · tomorrow at 6:00 AM',
    ],
    ['scheduled and due', [item('/x'), item('/a', 'pending', now - 1)], false, '2 of 2 · Pending'],
  ])('queue badge when %s', (_case, queue, paused, text) => {
    const place = queuePlace(row({ path: '/a' }), queue)!;
    expect(queueBadge(place, paused, now).text.replace(/\s/g, ' ')).toBe(text);
  });

  it('the active card counts progress; others show their count and scan state', () => {
    const folder = row({ last_scan: null });
    const active = queuePlace(folder, [item('/data/docs', 'active')]);
    expect(
      folderProgressText(folder, active, progress({ files_processed: 1500, files_total: 6000 })),
    ).toEqual({ text: '1,500 / 6,000 files (25%)', live: true });
    expect(
      folderProgressText(folder, active, progress({ stage: 'complete', files_total: 6000 })).text,
    ).toBe('40 files · Not scanned');
  });
});

describe('FolderCard', () => {
  let fake: FakeCore;
  const pristine = appStore.getState();
  beforeEach(() => {
    appStore.setState(pristine, true);
    fake = attachFakeCore()
      .reply('update_folder_priority', () => null)
      .reply('set_folder_watcher_enabled', () => null)
      .reply('remove_from_index_queue', () => null);
  });

  const retried: string[] = [];
  const draw = (folder: FolderRow, queue: IndexQueueItem[] = [], blocked = false) =>
    render(
      <FolderCard
        folder={folder}
        queue={queue}
        blocked={blocked}
        onReindex={() => undefined}
        onRetryUnreadable={(path) => retried.push(path)}
        onRemove={() => undefined}
      />,
    );

  it('a fresh folder offers its first index; queued, the badge replaces "0 indexed"', () => {
    const { rerender } = draw(row(FRESH));
    expect(screen.getByText('0 indexed')).toBeInTheDocument();
    expect(screen.getByTitle('Index this folder for the first time')).toBeEnabled();
    rerender(
      <FolderCard
        folder={row(FRESH)}
        queue={[item('/data/docs')]}
        blocked={false}
        onReindex={() => undefined}
        onRetryUnreadable={() => undefined}
        onRemove={() => undefined}
      />,
    );
    expect(screen.queryByText('0 indexed')).toBeNull();
    fireEvent.click(screen.getByTitle('Remove from queue'));
    expect(fake.argsOf('remove_from_index_queue')).toEqual([{ path: '/data/docs' }]);
  });

  it('a partial folder’s resume waits for a running background task', () => {
    draw(row(PARTIAL), [], true);
    expect(screen.getByText('Partial')).toBeInTheDocument();
    expect(
      screen.getByTitle('Another task is running — Resume will be available when it finishes.'),
    ).toBeDisabled();
  });

  it('auto-update hides re-index; switching it off shows it, a failure switches back', async () => {
    draw(row());
    expect(screen.queryByTitle('Reindex folder')).toBeNull();
    fake.refuse('set_folder_watcher_enabled', 'gone');
    fireEvent.click(screen.getByRole('button', { name: 'Disable auto-update' }));
    expect(screen.getByTitle('Reindex folder')).toBeInTheDocument();
    await act(settle);
    expect(screen.getByRole('button', { name: 'Disable auto-update' })).toBeInTheDocument();
  });

  it('with the global watcher off there is no auto-update button', () => {
    appStore.setState({ settings: { ...appStore.getState().settings, watcher_enabled: false } });
    draw(row());
    expect(screen.queryByRole('button', { name: /auto-update/ })).toBeNull();
    expect(screen.getByTitle('Reindex folder')).toBeInTheDocument();
  });

  it('loads the breakdown once and shows at most 15 rows', async () => {
    fake.reply('get_folder_extension_breakdown', () =>
      Array.from({ length: 20 }, (_, i) => ({
        extension: `e${i}`,
        file_count: 20 - i,
        total_size_bytes: 1024,
      })),
    );
    draw(row());
    const chevron = screen.getByTitle('Show file type breakdown');
    fireEvent.click(chevron);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    await act(settle);
    expect(screen.getByText('.e14')).toBeInTheDocument();
    expect(screen.queryByText('.e15')).toBeNull();
    expect(screen.getByText('+5 more types')).toBeInTheDocument();
    fireEvent.click(chevron);
    fireEvent.click(chevron);
    expect(fake.argsOf('get_folder_extension_breakdown')).toHaveLength(1);
  });

  it('choosing a priority shows it at once and keeps it when the core refuses', async () => {
    fake.refuse('update_folder_priority', 'locked');
    draw(row());
    fireEvent.click(screen.getByTitle('Priority: Normal'));
    fireEvent.click(await screen.findByRole('menuitem', { name: 'High' }));
    await act(settle);
    expect(screen.getByTitle('Priority: High')).toBeInTheDocument();
    expect(fake.argsOf('update_folder_priority')).toEqual([{ path: '/data/docs', priority: 1 }]);
  });

  it('lists every file that could not be read with its reason, and those read by name only', async () => {
    const unreadable = Array.from({ length: 7 }, (_, i) => ({
      path: `/data/docs/broken-${i}.docx`,
      reason: i === 0 ? 'protected by a password' : 'Not a zip archive',
      size_bytes: 10,
      modified_at: '2026-01-01T10:00:00+00:00',
    }));
    fake.reply('list_unread_files', () => ({
      unreadable,
      name_only: [
        { extension: 'doc', file_count: 12, reason: 'Word 97–2003 documents (.doc) are not read' },
        {
          extension: 'ppt',
          file_count: 1,
          reason: 'PowerPoint 97–2003 presentations (.ppt) are not read',
        },
      ],
    }));
    draw(row());
    await act(settle);
    expect(fake.argsOf('list_unread_files')).toEqual([{ path: '/data/docs' }]);
    expect(screen.getByRole('status')).toHaveTextContent('7 files could not be read');
    expect(
      screen.getByText(
        '13 files indexed by name only: Word 97–2003 documents (.doc) are not read; PowerPoint 97–2003 presentations (.ppt) are not read',
      ),
    ).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Show all' }));
    const list = screen.getByRole('list', { name: 'Files that could not be read' });
    expect(within(list).getAllByRole('listitem')).toHaveLength(7);
    expect(list).toHaveTextContent('/data/docs/broken-0.docx — protected by a password');

    retried.length = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(retried).toEqual(['/data/docs']);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('a folder whose files were all read shows no strip', async () => {
    draw(row());
    await act(settle);
    expect(screen.queryByRole('status')).toBeNull();
    expect(screen.queryByText(/indexed by name only/)).toBeNull();
  });

  it('the AI-summary strip shows only for its folder while summaries run', () => {
    const summary = {
      enabled: true,
      paused_by_user: false,
      stopped_by_user: false,
      done: 0,
      total: 0,
      current_folder_path: '/data/docs',
      current_folder_done: 1234,
      current_folder_total: 1000,
      current: 'a.pdf',
      pause_reason: null,
    };
    appStore.setState({ backgroundSummary: summary });
    const { unmount } = draw(row());
    expect(screen.getByText('AI summaries · a.pdf')).toBeInTheDocument();
    expect(screen.getByText('1,234 / 1,000 (100%)')).toBeInTheDocument();
    unmount();
    appStore.setState({ backgroundSummary: { ...summary, paused_by_user: true } });
    draw(row());
    expect(screen.queryByText(/AI summaries/)).toBeNull();
  });
});
