import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainWindow } from '../../../src/pages/main/MainWindow';
import { ConfirmDialog } from '../../../src/pages/main/frame/ConfirmDialog';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';
import { modelEntry } from '../../support/modelEntries';

let fake: FakeCore;
const pristine = appStore.getState();

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

async function openWindow() {
  render(<MainWindow />);
  await advance(0);
}

beforeEach(() => {
  vi.useFakeTimers();
  appStore.setState(pristine, true);
  fake = attachFakeCore()
    .reply('get_watcher_status', () => ({ active: true, watched_folders: 0 }))
    .reply('llm_status', () => ({ loaded: false, loading: false, model_id: null }))
    .reply('shell:app_version', () => '2.3.4');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('main window frame', () => {
  it('moves to Home and locks the other sections when gaming mode starts', async () => {
    await openWindow();
    fireEvent.click(screen.getByRole('button', { name: 'Index' }));
    expect(appStore.getState().activeView).toBe('index');

    act(() => fake.emit('app-mode', 'gaming'));
    expect(appStore.getState().activeView).toBe('home');
    const duplicates = screen.getByRole('button', { name: /Duplicates/ });
    expect(duplicates).toHaveAttribute(
      'title',
      'Resume Quillstone (Gaming mode is on) to use this section',
    );
    fireEvent.click(duplicates);
    expect(appStore.getState().activeView).toBe('home');
    expect(screen.getByText('v2.3.4')).toBeInTheDocument();
  });

  it('switches the app mode from the chip only when another mode is chosen', async () => {
    fake.reply('set_app_mode', ({ mode }) => mode);
    await openWindow();
    const chip = () => screen.getByTitle(/mode — click to switch/);
    fireEvent.click(chip());
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Active' }));
    expect(screen.queryByRole('menu')).toBeNull();
    expect(fake.argsOf('set_app_mode')).toEqual([]);

    fireEvent.click(chip());
    expect(screen.getByText('Ctrl+Shift+P')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Performance' }));
    await advance(0);
    expect(fake.argsOf('set_app_mode')).toEqual([{ mode: 'performance' }]);
    expect(chip()).toHaveTextContent('Performance');
  });

  it("turns the model indicator green on the text model's event, without polling", async () => {
    fake.reply('get_model_info', () => ({ device_type: 'cuda' }));
    await openWindow();
    expect(screen.getByText('Loading Model...')).toBeInTheDocument();
    await advance(60_000);
    expect(screen.getByText('Loading Model...')).toBeInTheDocument();
    act(() => fake.emit('model-status', 'ready'));
    await advance(0);
    expect(screen.getByText('Model Ready (GPU)')).toBeInTheDocument();
    expect(fake.argsOf('is_pipeline_ready')).toEqual([]);
  });

  it('shows the text model ready at once when it loaded before the window opened', async () => {
    fake.reply('get_model_status', () => [modelEntry('embedder', { loaded: true })]);
    await openWindow();
    expect(screen.getByText(/^Model Ready/)).toBeInTheDocument();
  });

  it('reads the watcher again when it can have started, and says when the AI summarises', async () => {
    let active = false;
    fake.reply('get_watcher_status', () => ({ active, watched_folders: 1 }));
    await openWindow();
    expect(screen.getByText('Watcher inactive')).toBeInTheDocument();
    // The start-up task attaches the watcher after the models; an indexing run also ends.
    active = true;
    act(() => fake.emit('clip-status', 'failed'));
    await advance(0);
    expect(screen.getByText(/^Watching \d+ folders?$/)).toBeInTheDocument();
    act(() =>
      fake.emit('background-summary-state', {
        enabled: true,
        paused_by_user: false,
        stopped_by_user: false,
        done: 1,
        total: 4,
        current_folder_path: null,
        current_folder_done: 0,
        current_folder_total: 0,
        current: 'notes.md',
        pause_reason: null,
      }),
    );
    await advance(0);
    expect(screen.getByText('AI summarizing')).toHaveAttribute('title', 'Summarizing notes.md');
  });

  it('quits on Ctrl+Q and from the title bar, which says closing keeps the program running', async () => {
    fake.reply('quit_app', () => null);
    await openWindow();
    fireEvent.keyDown(document, { key: 'q', ctrlKey: true });
    expect(fake.argsOf('quit_app')).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'Quit Quillstone (Ctrl+Q)' }));
    expect(fake.argsOf('quit_app')).toHaveLength(2);
    expect(
      screen.getByRole('button', { name: 'Close (Quillstone keeps running)' }),
    ).toBeInTheDocument();
  });

  it('counts watcher updates within five minutes and starts over after them', async () => {
    await openWindow();
    const statsLoads = () => fake.argsOf('get_stats').length;
    const before = statsLoads();
    act(() =>
      fake.emit('watcher-event', { event_type: 'reindexed', path: null, files_processed: 0 }),
    );
    await advance(0);
    expect(statsLoads()).toBe(before + 1);
    expect(screen.queryByText(/updated$/)).toBeNull();

    for (const files of [2, 3, 1])
      act(() =>
        fake.emit('watcher-event', { event_type: 'reindexed', path: null, files_processed: files }),
      );
    expect(screen.getByText('6 files updated')).toBeInTheDocument();
    await advance(330_000);
    expect(screen.queryByText('6 files updated')).toBeNull();
    act(() =>
      fake.emit('watcher-event', { event_type: 'reindexed', path: null, files_processed: 4 }),
    );
    expect(screen.getByText('4 files updated')).toBeInTheDocument();
  });

  it('opens the view of the running task from its pill', async () => {
    await openWindow();
    act(() =>
      fake.emit('task-state', {
        key: 'find_duplicates',
        done: 3,
        total: 7,
        current: null,
        started_at_ms: 1,
      }),
    );
    await advance(0);
    fireEvent.click(screen.getByText('Find duplicates: 3/7 (43%)'));
    expect(appStore.getState().activeView).toBe('duplicates');
    act(() =>
      fake.emit('task-state', {
        key: 'model_reload',
        done: 0,
        total: 0,
        current: null,
        started_at_ms: 2,
      }),
    );
    fireEvent.click(screen.getByText('Model reload: working…'));
    expect(appStore.getState().activeView).toBe('settings');
  });

  it('stacks toasts oldest lowest and closes them after their duration', async () => {
    await openWindow();
    act(() => {
      appStore.getState().pushToast({ message: 'first' });
      appStore.getState().pushToast({ message: 'sticky', duration: 0 });
      appStore.getState().pushToast({ message: 'third', kind: 'error', duration: 6000 });
    });
    expect(screen.getAllByRole('status').map((toast) => toast.textContent)).toEqual([
      'first',
      'sticky',
      'third',
    ]);
    await advance(4000);
    expect(screen.getAllByRole('status').map((toast) => toast.textContent)).toEqual([
      'sticky',
      'third',
    ]);
    await advance(60_000);
    expect(screen.getAllByRole('status').map((toast) => toast.textContent)).toEqual(['sticky']);
    fireEvent.click(within(screen.getByRole('status')).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('starts toast timers only when the frame is back after the setup wizard', async () => {
    await openWindow();
    act(() => {
      appStore.getState().startOnboarding('revisit');
      appStore.getState().pushToast({ message: 'later' });
    });
    await advance(5000);
    act(() => appStore.setState({ onboardingMode: null }));
    expect(screen.getByText('later')).toBeInTheDocument();
    await advance(4000);
    expect(screen.queryByText('later')).toBeNull();
  });
});

describe('ConfirmDialog', () => {
  it('confirms on Enter, cancels on Escape, the backdrop and the close button, not on the panel', () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <ConfirmDialog title="Remove?" message="Really." onConfirm={onConfirm} onCancel={onCancel} />,
    );
    expect(screen.getByRole('button', { name: 'Confirm' })).toHaveFocus();
    fireEvent.keyDown(document, { key: 'Enter' });
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('dialog'));
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    fireEvent.click(screen.getAllByRole('button', { name: 'Cancel' })[0]!);
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(3);
  });
});
