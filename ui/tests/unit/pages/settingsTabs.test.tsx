import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ModelInfo, TaskProgress } from '../../../src/api/types';
import { AdvancedTab } from '../../../src/pages/main/settings/AdvancedTab';
import { AiModelsTab } from '../../../src/pages/main/settings/AiModelsTab';
import { CaptionMigrationCard } from '../../../src/pages/main/settings/CaptionMigrationCard';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';
import { modelEntry } from '../../support/modelEntries';

const flush = () => act(settle);
const task = (key: TaskProgress['key'], done = 0, total = 0): TaskProgress => ({
  key,
  done,
  total,
  current: null,
  started_at_ms: 0,
});
const info = (changes: Partial<ModelInfo> = {}): ModelInfo => ({
  default_model: 'intfloat/multilingual-e5-small',
  is_custom: false,
  custom_model_path: null,
  device_type: 'cpu',
  gpu_available: true,
  gpu_enabled: false,
  batch_size: 8,
  fallback_reason: null,
  default_dimension: 384,
  ready: true,
  ...changes,
});

let fake: FakeCore;
const pristine = appStore.getState();
beforeEach(() => {
  appStore.setState(pristine, true);
  localStorage.clear();
  fake = attachFakeCore();
});
afterEach(() => vi.restoreAllMocks());

describe('AI & Models tab', () => {
  beforeEach(() => {
    appStore.setState({
      performance: { profile: 'lite', features: { rag: false, summaries: false, rename: false } },
    } as never);
    fake
      .reply('set_feature_enabled', () => null)
      .reply('set_performance_profile', () => null)
      .reply('get_performance_profile', () => ({ profile: 'max', features: {} }));
  });

  it('warns once about a heavy feature on the lite profile', async () => {
    render(<AiModelsTab />);
    fireEvent.click(screen.getByRole('button', { name: 'Per-feature overrides' }));
    const rag = screen.getByRole('switch', { name: 'AI Q&A (RAG)' });
    fireEvent.click(rag);
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent(
      'Heads up: rag may use significant resources. ~3 GB RAM, ~50 tok/s on GPU.',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Got it' }));
    fireEvent.click(rag);
    await flush();
    fireEvent.click(rag);
    await flush();
    expect(screen.queryByRole('status')).toBeNull();
    expect(fake.argsOf('set_feature_enabled')).toEqual([
      { feature: 'rag', enabled: true },
      { feature: 'rag', enabled: false },
      { feature: 'rag', enabled: true },
    ]);
  });

  it('each profile says what it downloads, from the model registry of the core', async () => {
    render(<AiModelsTab />);
    await flush();
    const card = (name: RegExp) => screen.getByRole('button', { name });
    expect(card(/^Lite/)).toHaveTextContent('1.1 GB to download');
    expect(card(/^Balanced/)).toHaveTextContent('6.8 GB to download');
    expect(card(/^Balanced/)).toHaveTextContent('AI Q&A with citations (Qwen2.5 3B Instruct (Q4))');
    expect(card(/^Max/)).toHaveTextContent('9.4 GB to download');
  });

  it.each([
    [
      'a skipped load',
      { state: 'not_loaded', reason: 'Not loaded: the app started in Performance mode' },
      'Not loaded',
      'Not loaded: the app started in Performance mode',
    ],
    [
      'a failed load',
      { state: 'failed', error: 'raw', reason: "Can't reach the model server at 127.0.0.1:9" },
      'Failed',
      "Can't reach the model server at 127.0.0.1:9",
    ],
    ['a load under way', { state: 'loading', on_disk: true }, 'Loading…', 'unavailable until'],
    ['a loaded model', { state: 'ready', loaded: true }, 'Ready', 'Describes each image'],
  ] as const)('the captions row says what is so of %s', async (_case, changes, chip, words) => {
    fake.reply('get_model_status', () => [
      modelEntry('embedder', { state: 'ready', loaded: true }),
      modelEntry('captioner', changes),
    ]);
    render(<AiModelsTab />);
    await flush();
    const row = screen.getByText('Image captions').closest('div.flex') as HTMLElement;
    expect(row).toHaveTextContent(chip);
    expect(row).toHaveTextContent(words);
    expect(within(row).queryByText('Loading…') !== null).toBe(chip === 'Loading…');
  });

  it('says why the model list could not be read, and reads it again on a model event', async () => {
    fake.refuse('get_model_status', 'database is locked');
    render(<AiModelsTab />);
    await flush();
    expect(
      screen.getByText("Couldn't read the model status: database is locked"),
    ).toBeInTheDocument();
    fake.reply('get_model_status', () => [modelEntry('embedder', { loaded: true })]);
    act(() => fake.emit('model-status', 'ready'));
    await flush();
    expect(screen.getByText('Text search')).toBeInTheDocument();
  });

  it('switches profile only through the confirmation', async () => {
    render(<AiModelsTab />);
    fireEvent.click(screen.getByRole('button', { name: /^Lite/ }));
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: /^Max/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(fake.argsOf('set_performance_profile')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: /^Max/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Switch' }));
    await flush();
    expect(fake.argsOf('set_performance_profile')).toEqual([{ profile: 'max' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(within(screen.getByRole('button', { name: /^Max/ })).getByText('ACTIVE')).toBeVisible();
  });
});

describe('caption migration card', () => {
  it.each([
    [1, "1 existing image doesn't have AI captions yet.", true],
    [0, 'All images are already captioned — nothing to migrate.', false],
  ])('with %i missing captions', async (missing, text, buttons) => {
    fake.reply('get_pending_migration', () => ({
      from: 'lite',
      to: 'balanced',
      missing_captions: missing,
    }));
    render(<CaptionMigrationCard />);
    await flush();
    expect(screen.getByText('You upgraded from Lite to Balanced')).toBeInTheDocument();
    expect(screen.getByText(/captioned|have AI captions/).textContent).toContain(text);
    expect(screen.queryByRole('button', { name: 'Add AI captions' }) !== null).toBe(buttons);
  });

  it('names the task that blocks it, and ends in the done strip', async () => {
    fake
      .reply('get_pending_migration', () => ({ from: 'lite', to: 'max', missing_captions: 3 }))
      .reply('backfill_ai_metadata', () => 3);
    appStore.setState({ backgroundTask: task('find_duplicates') });
    render(<CaptionMigrationCard />);
    await flush();
    expect(screen.getByRole('button', { name: 'Add AI captions' })).toBeDisabled();
    expect(screen.getByText('Find duplicates is running…')).toBeInTheDocument();
    act(() => appStore.setState({ backgroundTask: null }));
    await flush();
    fireEvent.click(screen.getByRole('button', { name: 'Add AI captions' }));
    await flush();
    expect(screen.getByText(/AI captions added to/)).toHaveTextContent(
      'AI captions added to 3 existing images.',
    );
  });
});

describe('Advanced tab', () => {
  it.each([
    [
      'no GPU, a driver problem',
      info({ gpu_available: false, fallback_reason: 'GPU driver issue' }),
      null,
      true,
      'GPU driver issue',
      true,
    ],
    [
      'no NVIDIA GPU',
      info({ gpu_available: false, fallback_reason: 'No NVIDIA GPU detected' }),
      null,
      true,
      'No NVIDIA GPU detected',
      false,
    ],
    [
      'switched on where the loaded model found no GPU',
      info({ gpu_enabled: true, fallback_reason: 'No NVIDIA GPU detected' }),
      null,
      true,
      'No NVIDIA GPU detected',
      false,
    ],
    [
      'switched on where the driver failed the loaded model',
      info({ gpu_enabled: true, fallback_reason: 'GPU driver issue: version mismatch' }),
      null,
      true,
      'GPU driver issue: version mismatch',
      true,
    ],
    [
      'indexing busy',
      info({ gpu_enabled: true, device_type: 'cuda' }),
      'embedding',
      true,
      'Stop indexing first to change GPU settings',
      false,
    ],
    ['free to switch', info(), null, false, null, false],
  ] as const)('GPU switch when %s', async (_case, model, stage, disabled, title, driverButton) => {
    fake.reply('get_model_info', () => model);
    if (stage)
      appStore.setState({ indexingProgress: { ...appStore.getState().indexingProgress, stage } });
    render(<AdvancedTab />);
    await flush();
    const gpu = screen.getByRole('switch', { name: 'GPU Acceleration' });
    expect(gpu.hasAttribute('disabled')).toBe(disabled);
    expect(gpu.getAttribute('title')).toBe(title);
    expect(gpu).toHaveAttribute('aria-checked', 'false');
    expect(screen.queryByRole('button', { name: 'Update NVIDIA Drivers' }) !== null).toBe(
      driverButton,
    );
  });

  it.each([
    ['on the GPU', info({ gpu_enabled: true, device_type: 'cuda' }), 'Running on GPU (CUDA)'],
    ['switched off', info(), 'GPU available but disabled'],
    [
      'on a machine without a GPU',
      info({ gpu_enabled: true, fallback_reason: 'No NVIDIA GPU detected' }),
      'No NVIDIA GPU detected',
    ],
    [
      'before a model is loaded',
      info({ gpu_available: false, ready: false }),
      'No compatible GPU detected',
    ],
  ] as const)('GPU line %s', async (_case, model, line) => {
    fake.reply('get_model_info', () => model);
    render(<AdvancedTab />);
    await flush();
    expect(screen.getByText(line)).toBeInTheDocument();
  });

  it('says why the embedding model could not be looked up, then follows its next load', async () => {
    fake.refuse('get_model_info', 'database is locked');
    render(<AdvancedTab />);
    await flush();
    expect(screen.getByText("Couldn't read the model: database is locked")).toBeInTheDocument();
    expect(screen.queryByText('Loading...')).toBeNull();
    fake.reply('get_model_info', () => info());
    act(() => fake.emit('model-status', 'ready'));
    await flush();
    expect(screen.getByText('intfloat/multilingual-e5-small')).toBeInTheDocument();
  });

  it('regenerating with nothing cached toasts so and reports 0', async () => {
    fake
      .reply('get_model_info', () => info())
      .reply('regenerate_all_summaries', () => ({ cleared: 0 }));
    render(<AdvancedTab />);
    fireEvent.click(screen.getByRole('button', { name: 'Run' }));
    await flush();
    expect(appStore.getState().toasts.map((toast) => toast.message)).toEqual([
      'No cached summaries to clear.',
    ]);
    expect(
      screen.getByText("Cleared 0 cached summaries — they'll be rebuilt in the background."),
    ).toBeInTheDocument();
  });

  it('offers no regeneration of summaries while the language model failed, and has no repeated header', async () => {
    fake
      .reply('get_model_info', () => info())
      .reply('get_model_status', () => [
        modelEntry('llm', {
          state: 'failed',
          error: 'request to http://127.0.0.1:9/q failed: Failed to connect',
          reason: "Can't reach the model server at 127.0.0.1:9",
        }),
      ]);
    render(<AdvancedTab />);
    await flush();
    const run = screen.getByRole('button', { name: 'Run' });
    expect(run).toBeDisabled();
    expect(run.title).toContain("Can't reach the model server at 127.0.0.1:9");
    expect(screen.queryByRole('button', { name: 'Advanced' })).toBeNull();
  });

  it('clearing the index empties what the window shows', async () => {
    fake
      .reply('get_model_info', () => info())
      .reply('clear_all_data', () => null)
      .reply('get_folders', () => [])
      .reply('get_index_queue', () => []);
    appStore.setState({
      folders: [{ id: 1, path: '/a' }] as never,
      indexQueue: [
        { path: '/a', name: 'a', status: 'active', queued_at_ms: 0, scheduled_at_ms: null },
      ],
    });
    render(<AdvancedTab />);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    fireEvent.click(screen.getByRole('button', { name: 'Clear index' }));
    await flush();
    await flush();
    expect(fake.argsOf('clear_all_data')).toHaveLength(1);
    expect(appStore.getState()).toMatchObject({ folders: [], indexQueue: [] });
    expect(appStore.getState().toasts.at(-1)?.message).toBe(
      'Index cleared. All indexed files, folders, and embeddings were removed.',
    );
  });
});
