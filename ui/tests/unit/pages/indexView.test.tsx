import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FolderRow, IndexingProgress, IndexQueueItem } from '../../../src/api/types';
import { IndexView } from '../../../src/pages/main/index/IndexView';
import { folderColumns, indexRefusalToast } from '../../../src/pages/main/index/folderColumns';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const folder = (path: string, changes: Partial<FolderRow> = {}): FolderRow =>
  ({
    id: path.length,
    path,
    file_count: 10,
    last_scan: '2026-01-01 10:00:00',
    fully_indexed_at: '2026-01-01 10:05:00',
    indexing_in_progress: false,
    ...changes,
  }) as FolderRow;
const queued = (path: string, status: IndexQueueItem['status'] = 'pending'): IndexQueueItem => ({
  path,
  name: path,
  status,
  queued_at_ms: 0,
  scheduled_at_ms: null,
});

describe('folder columns', () => {
  it('puts queued, unscanned, running and unfinished folders up next, in order', () => {
    const folders = [
      folder('/done'),
      folder('/never', { last_scan: null, file_count: 0 }),
      folder('/half', { fully_indexed_at: null }),
      folder('/running', { indexing_in_progress: true }),
      folder('/q1'),
      folder('/q2'),
      folder('/active'),
    ];
    const columns = folderColumns(folders, [
      queued('/q2'),
      queued('/gone'),
      queued('/active', 'active'),
      queued('/q1'),
    ]);
    expect(columns.active?.path).toBe('/active');
    expect(columns.pending.map((f) => f.path)).toEqual(['/q2', '/q1']);
    expect(columns.waiting.map((f) => f.path)).toEqual(['/half', '/never', '/running']);
    expect(columns.indexed.map((f) => f.path)).toEqual(['/done']);
  });

  it.each([
    [
      'mode_blocked:gaming',
      'warning',
      'Indexing is paused (Gaming mode). Switch back to Active to start.',
    ],
    [
      'mode_blocked:performance',
      'warning',
      'Indexing is paused (Performance mode). Switch back to Active to start.',
    ],
    ['x'.repeat(200), 'error', `Couldn't queue indexing: ${'x'.repeat(120)}`],
  ])('a refusal %s gives a %s toast', (error, kind, message) => {
    expect(indexRefusalToast(error)).toEqual({ kind, message });
  });
});

describe('Index view', () => {
  let fake: FakeCore;
  const pristine = appStore.getState();
  beforeEach(() => {
    appStore.setState(pristine, true);
    fake = attachFakeCore().reply('shell:dialog_open', () => '/data/photos');
  });
  afterEach(() => vi.restoreAllMocks());

  const messages = () => appStore.getState().toasts.map((toast) => toast.message);
  const settleAll = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

  it('adds a picked folder now or later with the matching toast', async () => {
    fake.reply('add_folder', () => 3).reply('add_folder_scheduled', () => 2);
    render(<IndexView />);
    expect(screen.getByText('No index folders')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    await settleAll();
    expect(fake.argsOf('shell:dialog_open')).toEqual([{ directory: true }]);
    fireEvent.click(screen.getByRole('button', { name: /Index now/ }));
    await settleAll();
    expect(fake.argsOf('add_folder')).toEqual([{ path: '/data/photos' }]);
    expect(messages()).toEqual(['Folder added — queued (position 3)']);

    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    await settleAll();
    const dialog = screen.getByRole('dialog');
    fireEvent.click(within(dialog).getByRole('button', { name: /Tonight 11 PM/ }));
    fireEvent.click(within(dialog).getByRole('button', { name: /Schedule it/ }));
    await settleAll();
    const [{ scheduledAtMs }] = fake.argsOf('add_folder_scheduled') as [{ scheduledAtMs: number }];
    expect(new Date(scheduledAtMs).getHours()).toBe(23);
    expect(messages()[1]).toMatch(/^Folder added — scheduled for 11:00\sPM \(queue position 2\)$/);
  });

  it('names the files the last run could not read, until the next run starts', async () => {
    const complete: IndexingProgress = {
      stage: 'complete',
      files_found: 375,
      files_processed: 375,
      files_total: 375,
      chunks_created: 900,
      embeddings_created: 0,
      current_file: null,
      error: '16 files could not be read: /docs/a.pdf, /docs/b.docx and 14 more',
      files_per_second: 0,
      estimated_remaining_secs: 0,
    };
    act(() => appStore.setState({ indexingProgress: complete }));
    render(<IndexView />);
    expect(screen.getByRole('status')).toHaveTextContent(
      '16 files could not be read: /docs/a.pdf, /docs/b.docx and 14 more',
    );
    // The vector fill's progress carries no error: the run's warning stays.
    const update = (changes: Partial<IndexingProgress>) =>
      act(() => appStore.getState().updateIndexingProgress({ ...complete, ...changes }));
    update({ stage: 'embedding', error: null });
    expect(screen.getByRole('status')).toHaveTextContent('16 files could not be read');
    update({ stage: 'discovering', files_processed: 0, error: null });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('retries a folder’s unreadable files and says where the folder stands', async () => {
    fake
      .reply('list_unread_files', () => ({
        unreadable: [{ path: '/docs/a.pdf', reason: 'protected by a password' }],
        name_only: [],
      }))
      .reply('retry_unreadable_files', () => 2);
    act(() => appStore.setState({ folders: [folder('/docs')] }));
    render(<IndexView />);
    await settleAll();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settleAll();
    expect(fake.argsOf('retry_unreadable_files')).toEqual([{ path: '/docs' }]);
    expect(messages()).toEqual(['Queued to read the files again (position 2)']);

    fake.refuse('retry_unreadable_files', 'mode_blocked:gaming');
    act(() => appStore.setState({ folders: [folder('/docs', { file_count: 11 })] }));
    await settleAll();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await settleAll();
    expect(messages()[1]).toBe('Indexing is paused (Gaming mode). Switch back to Active to start.');
  });

  it('adds nothing when either dialog is cancelled', async () => {
    render(<IndexView />);
    fake.reply('shell:dialog_open', () => null);
    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    await settleAll();
    expect(screen.queryByRole('dialog')).toBeNull();
    fake.reply('shell:dialog_open', () => '/x');
    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    await settleAll();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.argsOf('add_folder')).toEqual([]);
  });

  it('does not re-index while a background task holds the slot', async () => {
    appStore.setState({
      folders: [folder('/done', { watcher_enabled: false })],
      backgroundTask: {
        key: 'find_duplicates',
        done: 0,
        total: 0,
        current: null,
        started_at_ms: 0,
      },
    });
    render(<IndexView />);
    expect(
      screen.getByRole('button', {
        name: 'Another task is running — re-index will be available when it finishes.',
      }),
    ).toBeDisabled();
    expect(screen.getByText('Nothing scheduled. New folders will land here.')).toBeInTheDocument();
  });
});
