import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelStatusEntry } from '../../../src/api/types';
import {
  modelStatusKind,
  ModelStatusRow,
  useModelStatus,
} from '../../../src/pages/main/models/ModelStatusRow';
import { MODEL_EVENTS } from '../../../src/api/events';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

const entry = (changes: Partial<ModelStatusEntry>): ModelStatusEntry => ({
  key: 'embedder',
  label: 'Embedder',
  feature: 'Search by meaning',
  model: 'a model',
  size_mb: 1000,
  applies: true,
  loaded: false,
  on_disk: false,
  lazy: false,
  state: 'not_loaded',
  error: null,
  reason: null,
  tiers: { lite: null, balanced: null, max: null },
  ...changes,
});

let fake: FakeCore;
beforeEach(() => {
  vi.useFakeTimers();
  fake = attachFakeCore();
});
afterEach(() => vi.useRealTimers());

// The states the hook gives, in one line the tests can read.
function ModelStates() {
  return (
    <span>
      {useModelStatus()
        .map((model) => model.state)
        .join(',')}
    </span>
  );
}

describe('model status', () => {
  it.each([
    [{ loaded: true, lazy: true }, 'ready'],
    [{ on_disk: true }, 'loading'],
    [{ on_disk: true, lazy: true }, 'lazy'],
    [{ lazy: true }, 'first_use'],
    [{}, 'downloading'],
    [{ state: 'failed' }, 'failed'],
    [{ state: 'failed', lazy: true, on_disk: true }, 'failed'],
    [{ state: 'loading', lazy: true }, 'downloading'],
    [{ state: 'failed', loaded: true }, 'ready'],
    [{ reason: 'Not loaded: the app started in Gaming mode' }, 'skipped'],
  ] as const)('%j is %s', (changes, kind) => {
    expect(modelStatusKind(entry(changes))).toBe(kind);
  });

  it("a failed retry reads the list again and says why in the core's words", async () => {
    const reason = "Can't reach the model server at 127.0.0.1:9";
    let answer = [entry({ key: 'llm', lazy: true })];
    fake.reply('get_model_status', () => answer);
    fake.reply('retry_model_download', () => {
      answer = [entry({ key: 'llm', lazy: true, state: 'failed', error: 'raw', reason })];
      throw 'raw';
    });
    function Rows() {
      return useModelStatus().map((model) => (
        <ModelStatusRow key={model.key} entry={model} compact={false} retry />
      ));
    }
    render(<Rows />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    fireEvent.click(screen.getByRole('button', { name: 'Download now' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(screen.getByText(reason)).toBeVisible();
    expect(screen.queryByText("The download didn't finish")).toBeNull();
  });

  it('offers a download of the language model and shows a failed retry in its row', async () => {
    fake.refuse('retry_model_download', 'disk full');
    render(<ModelStatusRow entry={entry({ key: 'llm', lazy: true })} compact={false} retry />);
    expect(screen.getByText('Downloads on first use')).toBeInTheDocument();
    expect(screen.getByText('1.0 GB')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Download now' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fake.argsOf('retry_model_download')).toEqual([{ modelKey: 'llm' }]);
    expect(screen.getByText("The download didn't finish")).toBeInTheDocument();
    expect(screen.getByText('disk full')).not.toBeVisible();
  });

  it('says why a load failed in words and keeps the raw error behind Details', () => {
    const raw = 'request to http://127.0.0.1:9/x failed: Failed to connect to 127.0.0.1 port 9';
    render(
      <ModelStatusRow
        entry={entry({
          state: 'failed',
          error: raw,
          reason: "Can't reach the model server at 127.0.0.1:9",
        })}
        compact={false}
        retry
      />,
    );
    expect(screen.getByText("Can't reach the model server at 127.0.0.1:9")).toBeVisible();
    expect(screen.getByText(raw)).not.toBeVisible();
    fireEvent.click(screen.getByText('Details'));
    expect(screen.getByText(raw)).toBeVisible();
  });

  it.each(MODEL_EVENTS)(
    'reads the list once, then again on each %s event, and never on a timer',
    async (event) => {
      let answer = [entry({}), entry({ key: 'llm', lazy: true })];
      fake.reply('get_model_status', () => answer);
      render(<ModelStates />);
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(fake.argsOf('get_model_status')).toHaveLength(1);
      answer = [entry({ state: 'failed', error: 'refused' })];
      await act(async () => {
        fake.emit(event, 'failed');
        await vi.advanceTimersByTimeAsync(0);
      });
      expect(screen.getByText('failed')).toBeInTheDocument();
      await act(() => vi.advanceTimersByTimeAsync(60_000));
      expect(fake.argsOf('get_model_status')).toHaveLength(2);
    },
  );

  it('answers while loads keep announcing themselves: events during a read ask for one more', async () => {
    const pending: ((entries: ModelStatusEntry[]) => void)[] = [];
    fake.reply('get_model_status', () => new Promise((resolve) => pending.push(resolve)));
    render(<ModelStates />);
    await act(async () => {
      for (const event of MODEL_EVENTS) fake.emit(event, 'downloading');
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(pending).toHaveLength(1);
    await act(async () => {
      pending[0]([entry({ state: 'loading' })]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText('loading')).toBeInTheDocument();
    expect(pending).toHaveLength(2);
    await act(async () => {
      pending[1]([entry({ state: 'failed' })]);
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText('failed')).toBeInTheDocument();
    expect(fake.argsOf('get_model_status')).toHaveLength(2);
  });

  it.each([
    [
      'a failed load',
      { state: 'failed', reason: 'Not enough free disk space for the model' },
      'Failed',
      'Not enough free disk space for the model',
    ],
    [
      'a skipped load',
      { state: 'not_loaded', reason: 'Not loaded: the app started in Performance mode' },
      'Not loaded',
      'Image captions — Not loaded: the app started in Performance mode',
    ],
    [
      'a load under way',
      { state: 'loading', on_disk: true },
      'Loading…',
      'Image captions — unavailable until this finishes',
    ],
    ['a loaded model', { loaded: true, state: 'ready' }, 'Ready', 'Image captions'],
  ] as const)('says what is so of %s', (_, changes, chip, note) => {
    render(
      <ModelStatusRow
        entry={entry({ key: 'captioner', feature: 'Image captions', ...changes })}
        compact={false}
        retry
      />,
    );
    expect(screen.getByText(chip)).toBeInTheDocument();
    expect(screen.getByText(note)).toBeInTheDocument();
  });
});
