import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { IndexingProgress, ModelStatusEntry } from '../../../src/api/types';
import { HomeView } from '../../../src/pages/main/home/HomeView';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore } from '../../support/attachFakeCore';
import { modelEntry } from '../../support/modelEntries';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
const pristine = appStore.getState();
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

const running: IndexingProgress = {
  stage: 'extracting',
  files_found: 10,
  files_processed: 4,
  files_total: 10,
  chunks_created: 0,
  embeddings_created: 0,
  current_file: '/docs/a.pdf',
  error: null,
  files_per_second: 1,
  estimated_remaining_secs: 90,
};

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  appStore.setState(pristine, true);
  fake = attachFakeCore().reply('get_recent_files', () => ({ files: [], total: 0 }));
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const model = (changes: Partial<ModelStatusEntry>): ModelStatusEntry => ({
  ...modelEntry('embedder'),
  label: 'Text search model',
  feature: 'Search by meaning',
  size_mb: 449,
  ...changes,
});

describe('Home', () => {
  it('says where the hotkey works without pointing to a tray that is not there', async () => {
    render(<HomeView />);
    await advance(1);
    expect(screen.getByText(/even when the app is hidden in the tray/)).toBeInTheDocument();
    cleanup();
    fake.reply('shell:tray_available', () => false);
    render(<HomeView />);
    await advance(1);
    expect(screen.getByText(/even when this window is closed/)).toBeInTheDocument();
    expect(screen.queryByText(/tray/)).toBeNull();
  });

  it('shows a model download that failed before it opened, with its reason and a Retry', async () => {
    fake
      .reply('get_model_status', () => [
        model({ state: 'failed', error: 'download model.safetensors: connection refused' }),
        model({ key: 'clip', label: 'Image model', state: 'loading' }),
        model({ key: 'llm', label: 'AI model', lazy: true, state: 'failed', error: 'stalled' }),
      ])
      .reply('retry_model_download', () => null);
    render(<HomeView />);
    await advance(1);
    expect(screen.getByText('Setting up AI models')).toBeInTheDocument();
    expect(screen.getAllByText('Failed')).toHaveLength(2);
    expect(screen.getByText('download model.safetensors: connection refused')).toBeInTheDocument();
    expect(screen.getByText('stalled')).toBeInTheDocument();
    expect(screen.getByText('Downloading…')).toBeInTheDocument(); // the image model, still under way
    expect(screen.getAllByText('The download failed')).toHaveLength(2);
    expect(screen.getAllByRole('button', { name: 'Retry' })).toHaveLength(2);
    fireEvent.click(screen.getAllByRole('button', { name: 'Retry' })[0]);
    await advance(0);
    expect(fake.argsOf('retry_model_download')).toEqual([{ modelKey: 'embedder' }]);
  });

  it('shows the pause at once and falls back when the core refuses it', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.refuse('pause_indexing', 'busy');
    appStore.setState({ appMode: 'active', indexingProgress: running });
    render(<HomeView />);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Indexing Your Files');
    expect(screen.getByText(/~2 min remaining/)).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    expect(screen.getByRole('button', { name: 'Resume' })).toBeInTheDocument();
    await advance(0);
    expect(fake.argsOf('pause_indexing')).toHaveLength(1);
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument();
    expect(console.error).toHaveBeenCalledWith('useOptimisticToggle: onToggle failed', 'busy');
  });

  it('drops an unconfirmed pause after five seconds and keeps a confirmed one', async () => {
    fake.reply('pause_indexing', () => null);
    appStore.setState({ appMode: 'active', indexingProgress: running });
    render(<HomeView />);
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    await advance(4900);
    expect(screen.getByRole('button', { name: 'Resume' })).toBeInTheDocument();
    await advance(200);
    expect(screen.getByRole('button', { name: 'Pause' })).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    act(() => appStore.setState({ indexingProgress: { ...running, stage: 'paused' } }));
    await advance(6000);
    expect(screen.getByText('Paused')).toBeInTheDocument();
    expect(screen.getByText('Indexing paused — click Resume to continue')).toBeInTheDocument();
  });

  it('stops indexing only after the confirmation', async () => {
    fake.reply('stop_indexing', () => null);
    appStore.setState({ appMode: 'active', indexingProgress: running });
    render(<HomeView />);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(screen.getByRole('dialog', { name: 'Stop indexing?' })).toBeInTheDocument();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Stop' }).at(-1)!);
    await advance(0);
    expect(fake.argsOf('stop_indexing')).toHaveLength(1);
  });

  it('in performance mode hides the running work but still shows scheduled folders', () => {
    vi.setSystemTime(new Date(2026, 5, 1, 9, 0));
    appStore.setState({
      appMode: 'performance',
      indexingProgress: running,
      indexQueue: [
        {
          path: '/b',
          name: 'Later',
          status: 'pending',
          queued_at_ms: 0,
          scheduled_at_ms: Date.now() + 18_000_000,
        },
        {
          path: '/a',
          name: 'Photos',
          status: 'pending',
          queued_at_ms: 0,
          scheduled_at_ms: new Date(2026, 5, 1, 13, 0).getTime() - 3_600_000,
        },
        { path: '/c', name: 'Now', status: 'active', queued_at_ms: 0, scheduled_at_ms: null },
      ],
    });
    render(<HomeView />);
    expect(screen.queryByRole('button', { name: 'Pause' })).toBeNull();
    expect(screen.getByText('Active Work')).toBeInTheDocument();
    expect(screen.getByText('Scheduled — 2 folders')).toBeInTheDocument();
    expect(screen.getByTitle('Open Index tab')).toHaveTextContent('Next: Photos · in 3 hours');
  });

  it('says it is ready to search only once no folder is being indexed', () => {
    const idle = { ...running, stage: 'complete', current_file: null } as IndexingProgress;
    const folder = { path: '/docs', name: 'Docs', queued_at_ms: 0, scheduled_at_ms: null };
    appStore.setState({
      appMode: 'active',
      indexingProgress: idle,
      stats: { file_count: 4 } as never,
      indexQueue: [{ ...folder, status: 'active' }],
    });
    render(<HomeView />);
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Indexing Your Files');
    act(() => appStore.setState({ indexQueue: [] }));
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('Ready to Search');
  });

  it('shows the profile banner until it is dismissed for good', () => {
    appStore.setState({ performance: { profile: 'balanced' } as never });
    const { unmount } = render(<HomeView />);
    expect(screen.getByText('Balanced')).toBeInTheDocument();
    fireEvent.click(screen.getByTitle('Dismiss'));
    expect(screen.queryByText('Balanced')).toBeNull();
    unmount();
    render(<HomeView />);
    expect(screen.queryByText('Balanced')).toBeNull();
  });
});
