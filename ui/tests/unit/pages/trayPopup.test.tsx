import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BackgroundSummaryState } from '../../../src/api/types';
import { TrayPopup } from '../../../src/pages/tray-popup/TrayPopup';
import {
  idleIndexing,
  pauseTile,
  stopTile,
  trayProgress,
  trayStatusText,
  type TrayState,
} from '../../../src/pages/tray-popup/trayStatus';
import { HANDED_OVER_KEY } from '../../../src/update/updateClient';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const summary = (changes: Partial<BackgroundSummaryState> = {}): BackgroundSummaryState => ({
  enabled: true,
  paused_by_user: false,
  stopped_by_user: false,
  done: 0,
  total: 0,
  current_folder_path: null,
  current_folder_done: 0,
  current_folder_total: 0,
  current: null,
  pause_reason: null,
  ...changes,
});
const state = (changes: Partial<TrayState> = {}): TrayState => ({
  mode: 'active',
  indexing: idleIndexing,
  summary: null,
  ...changes,
});
const indexing = (stage: TrayState['indexing']['stage'], processed = 0, total = 0) => ({
  indexing: { stage, processed, total, currentFile: null },
});

describe('tray status', () => {
  it.each([
    [
      'gaming wins over indexing',
      state({ mode: 'gaming', ...indexing('extracting', 1, 2) }),
      'Gaming mode — Quillstone paused',
      50,
    ],
    ['performance', state({ mode: 'performance' }), 'Performance — search + duplicates only', null],
    ['discovering', state(indexing('discovering')), 'Discovering files…', 0],
    [
      'indexing with a total',
      state(indexing('embedding', 1500, 6000)),
      'Indexing 1,500 / 6,000 (25%)',
      25,
    ],
    ['indexing without a total', state(indexing('extracting')), 'Indexing…', 0],
    ['indexing paused', state(indexing('paused', 5, 10)), 'Indexing paused', 50],
    [
      'a 36-character item whole',
      state({ summary: summary({ current: 'a'.repeat(36) }) }),
      `Adding AI summary: ${'a'.repeat(36)}`,
      0,
    ],
    [
      'a 37-character item cut',
      state({ summary: summary({ current: 'b'.repeat(37) }) }),
      `Adding AI summary: ${'b'.repeat(35)}…`,
      0,
    ],
    [
      'summaries counting',
      state({ summary: summary({ done: 1200, total: 4000 }) }),
      'AI summaries 1,200 / 4,000',
      30,
    ],
    [
      'summaries paused by the user',
      state({ summary: summary({ current: 'x', paused_by_user: true, done: 1, total: 2 }) }),
      'AI summaries 1 / 2',
      50,
    ],
    [
      'nothing going on',
      state({ summary: summary({ enabled: false, total: 5 }) }),
      'Idle — ready to search',
      null,
    ],
  ] as [string, TrayState, string, number | null][])('%s', (_case, tray, text, bar) => {
    expect(trayStatusText(tray)).toBe(text);
    expect(trayProgress(tray)).toBe(bar);
  });

  it.each([
    [
      'indexing runs',
      state(indexing('extracting', 1, 2)),
      ['Pause', false, 'pause_indexing'],
      [false, 'stop_indexing'],
    ],
    [
      'indexing paused',
      state(indexing('paused')),
      ['Resume', false, 'resume_indexing'],
      [false, 'stop_indexing'],
    ],
    [
      'summaries stopped',
      state({ summary: summary({ stopped_by_user: true }) }),
      ['Resume', false, 'resume_background_summary'],
      [true, null],
    ],
    [
      'summaries paused',
      state({ summary: summary({ paused_by_user: true }) }),
      ['Resume', false, 'resume_background_summary'],
      [false, 'stop_background_summary'],
    ],
    ['idle', state(), ['Pause', true, 'pause_background_summary'], [true, null]],
    [
      'performance while indexing',
      state({ mode: 'performance', ...indexing('extracting') }),
      ['Pause', true, 'pause_indexing'],
      [true, 'stop_indexing'],
    ],
  ] as const)(
    'tiles when %s',
    (_case, tray, [label, pauseDisabled, pauseCommand], [stopDisabled, stopCommand]) => {
      expect(pauseTile(tray)).toMatchObject({
        label,
        disabled: pauseDisabled,
        command: pauseCommand,
      });
      expect(stopTile(tray)).toMatchObject({ disabled: stopDisabled, command: stopCommand });
    },
  );
});

describe('TrayPopup', () => {
  let fake: FakeCore;
  beforeEach(() => {
    localStorage.clear();
    fake = attachFakeCore('tray-popup')
      .reply('hide_tray_popup', () => null)
      .reply('set_app_mode', ({ mode }) => mode)
      .reply('pause_indexing', () => null);
  });
  afterEach(() => vi.useRealTimers());

  it('follows the events and acts on the tiles', async () => {
    render(<TrayPopup />);
    await act(settle);
    expect(screen.getByRole('status')).toHaveTextContent('Idle — ready to search');
    act(() =>
      fake.emit('indexing-progress', { stage: 'extracting', files_processed: 3, files_total: 4 }),
    );
    expect(screen.getByRole('status')).toHaveTextContent('Indexing 3 / 4 (75%)');
    fireEvent.click(screen.getByTitle('Pause indexing'));
    await act(settle);
    expect(fake.argsOf('pause_indexing')).toHaveLength(1);
    act(() => fake.emit('app-mode', 'gaming'));
    expect(screen.getByTitle('Gaming mode — Ctrl+K paused')).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Restart Quillstone' })).toBeInTheDocument();
  });

  it('the mode menu sends only a change', async () => {
    render(<TrayPopup />);
    await act(settle);
    fireEvent.click(screen.getByTitle('Active / Performance / Gaming'));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Active/ }));
    fireEvent.click(screen.getByTitle('Active / Performance / Gaming'));
    fireEvent.click(screen.getByRole('menuitem', { name: /^Performance/ }));
    expect(fake.argsOf('set_app_mode')).toEqual([{ mode: 'performance' }]);
    expect(screen.getByText('Performance — search + duplicates only')).toBeInTheDocument();
  });

  it('hides 100 ms after losing focus unless focus comes back', async () => {
    vi.useFakeTimers();
    render(<TrayPopup />);
    await act(() => vi.advanceTimersByTimeAsync(1));
    act(() => fake.emit('window-focus-changed', false));
    await act(() => vi.advanceTimersByTimeAsync(50));
    act(() => fake.emit('window-focus-changed', true));
    await act(() => vi.advanceTimersByTimeAsync(200));
    expect(fake.argsOf('hide_tray_popup')).toHaveLength(0);
    act(() => fake.emit('window-focus-changed', false));
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(fake.argsOf('hide_tray_popup')).toHaveLength(1);
  });

  it('shows a failed update check cut to 60 characters; a found one goes to the main window', async () => {
    fake.refuse('shell:update_check', `network down ${'x'.repeat(100)}`);
    render(<TrayPopup />);
    await act(settle);
    fireEvent.click(screen.getByRole('button', { name: /Check for updates/ }));
    await act(settle);
    expect(
      screen.getByRole('button', { name: `Couldn't check: network down ${'x'.repeat(47)}` }),
    ).toBeInTheDocument();

    fake.reply('shell:update_check', () => ({
      version: '2.0.0',
      current_version: '1.0.0',
      body: null,
    }));
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response('', { status: 404 })),
    );
    fireEvent.click(screen.getByRole('button', { name: /Couldn't check/ }));
    await act(settle);
    await act(settle);
    vi.unstubAllGlobals();
    expect(JSON.parse(localStorage.getItem(HANDED_OVER_KEY)!).result.update.version).toBe('2.0.0');
    expect(fake.argsOf('hide_tray_popup')).toHaveLength(1);
  });
});
