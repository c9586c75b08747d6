import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainWindow } from '../../../src/pages/main/MainWindow';
import { applyModelList, initialStatuses } from '../../../src/pages/main/wizard/modelsStepState';
import { ModelsStep } from '../../../src/pages/main/wizard/ModelsStep';
import { hotkeyCaps } from '../../../src/pages/main/wizard/steps';
import { appStore } from '../../../src/pages/pageStore';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';
import { modelEntry as entry } from '../../support/modelEntries';

describe('models step', () => {
  it('the lite tier needs only the search models', () => {
    expect(initialStatuses('lite')).toEqual({
      embedder: 'downloading',
      clip: 'downloading',
      captioner: 'skipped',
      reranker: 'skipped',
      llm: 'skipped',
    });
  });

  it('takes loaded models as ready and lazy ones as waiting or first use, never undoing', () => {
    const start = { ...initialStatuses('balanced'), clip: 'failed' as const };
    expect(start.llm).toBe('first_use');
    const next = applyModelList(start, [
      entry('embedder', { loaded: true }),
      entry('llm', { on_disk: true }),
      entry('reranker', { state: 'loading' }),
      entry('captioner', {}),
      entry('clip', {}),
    ]);
    expect(next).toEqual({
      embedder: 'ready',
      clip: 'failed',
      captioner: 'downloading',
      reranker: 'downloading',
      llm: 'waiting',
    });
    expect(applyModelList(next, [entry('embedder', {})])).toBe(next);
  });

  it('takes a load the core skipped as not loaded', () => {
    const skipped = entry('captioner', {
      reason: 'Not loaded: the app started in Performance mode',
    });
    expect(applyModelList(initialStatuses('balanced'), [skipped]).captioner).toBe('not_loaded');
  });

  it.each([
    ['Ctrl+K', ['Ctrl', 'K']],
    ['Ctrl + Shift + Space', ['Ctrl', 'Shift', 'Space']],
    ['Ctrl++', ['Ctrl']],
  ])('hotkey %s shows caps %j', (hotkey, caps) => expect(hotkeyCaps(hotkey)).toEqual(caps));
});

describe('models step shown after a failed download', () => {
  const pristine = appStore.getState();
  const reason =
    'download model.safetensors: request to https://hub.example/x failed: the server sent nothing for 30 s';
  beforeEach(() => {
    appStore.setState(pristine, true);
    appStore.getState().updateOnboardingDraft({ tier: 'lite' });
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it('shows the failure with its reason and retries it, though no event comes', async () => {
    let embedder = entry('embedder', { state: 'failed', error: reason });
    const fake = attachFakeCore()
      .reply('get_model_status', () => [embedder, entry('clip', { loaded: true })])
      .reply('retry_model_download', () => {
        embedder = entry('embedder', { state: 'loading', error: null });
        return null;
      });
    render(<ModelsStep />);
    await act(() => vi.advanceTimersByTimeAsync(1));
    const row = screen.getByRole('group', { name: 'Text search' });
    expect(row).toHaveTextContent('The download failed');
    expect(screen.getByText(reason)).not.toBeVisible();
    expect(row).toHaveTextContent('471 MB');
    expect(screen.getByText(/A download didn't finish/)).toBeInTheDocument();
    expect(screen.queryByText('Downloading')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(fake.argsOf('retry_model_download')).toEqual([{ modelKey: 'embedder' }]);
    expect(row).toHaveTextContent('Downloading');
    expect(row).not.toHaveTextContent('The download failed');
    expect(screen.getByRole('group', { name: 'Image search' })).toHaveTextContent('Ready');
  });

  it('says the language model downloads on first use, and downloads it now on request', async () => {
    appStore.getState().updateOnboardingDraft({ tier: 'balanced' });
    const fake = attachFakeCore()
      .reply('get_model_status', () => [
        entry('embedder', { loaded: true }),
        entry('clip', { loaded: true }),
        entry('captioner', { loaded: true }),
        entry('reranker'),
        entry('llm'),
      ])
      .reply('retry_model_download', () => null);
    render(<ModelsStep />);
    await act(() => vi.advanceTimersByTimeAsync(1));
    const row = screen.getByRole('group', { name: 'AI assistant' });
    expect(row).toHaveTextContent('Downloads on first use (2.1 GB)');
    expect(row).not.toHaveTextContent('Downloading');
    expect(screen.getByRole('group', { name: 'Result ranking' })).toHaveTextContent('(2.3 GB)');
    expect(screen.getByText(/The rest downloads when you first use it/)).toBeInTheDocument();
    fireEvent.click(within(row).getByRole('button', { name: 'Download now' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(fake.argsOf('retry_model_download')).toEqual([{ modelKey: 'llm' }]);
    expect(row).toHaveTextContent('Downloading');
  });

  it("says in the core's words why the language model's download failed", async () => {
    appStore.getState().updateOnboardingDraft({ tier: 'balanced' });
    const raw = 'request to http://127.0.0.1:9/x failed: Failed to connect to 127.0.0.1 port 9';
    let llm = entry('llm');
    attachFakeCore()
      .reply('get_model_status', () => [
        entry('embedder', { loaded: true }),
        entry('clip', { loaded: true }),
        entry('captioner', { loaded: true }),
        entry('reranker'),
        llm,
      ])
      .reply('retry_model_download', () => {
        // The core keeps the failed load's record, with its reason in words.
        llm = entry('llm', {
          state: 'failed',
          error: raw,
          reason: "Can't reach the model server at 127.0.0.1:9",
        });
        throw raw;
      });
    render(<ModelsStep />);
    await act(() => vi.advanceTimersByTimeAsync(1));
    const row = screen.getByRole('group', { name: 'AI assistant' });
    fireEvent.click(within(row).getByRole('button', { name: 'Download now' }));
    await act(() => vi.advanceTimersByTimeAsync(0));
    expect(row).toHaveTextContent("Can't reach the model server at 127.0.0.1:9");
    expect(row).not.toHaveTextContent("The download didn't finish");
    expect(within(row).getByText(raw)).not.toBeVisible();
    expect(within(row).getByRole('button', { name: 'Retry' })).toBeInTheDocument();
  });
});

describe('setup wizard', () => {
  let fake: FakeCore;
  const pristine = appStore.getState();
  beforeEach(() => {
    appStore.setState(pristine, true);
    vi.useFakeTimers();
    fake = attachFakeCore()
      .reply('get_setup_completed', () => false)
      .reply('shell:dialog_open', () => '/home/me/Documents')
      .reply('set_performance_profile', () => null)
      .reply('update_settings', () => null)
      .reply('add_folder', () => 1)
      .reply('set_setup_completed', () => null)
      .reply('get_model_status', () => [
        entry('embedder', { loaded: true }),
        entry('clip', { loaded: true }),
        entry('captioner', { loaded: true }),
        entry('reranker', { on_disk: true }),
        entry('llm', { on_disk: true }),
      ]);
  });
  afterEach(() => vi.useRealTimers());
  const tick = (ms = 1) => act(() => vi.advanceTimersByTimeAsync(ms));
  const primary = (name: RegExp) => fireEvent.click(screen.getByRole('button', { name }));

  it('runs a first start from the splash to Home', async () => {
    render(<MainWindow />);
    await tick();
    expect(screen.getByAltText('Quillstone')).toHaveClass('logo-splash-intro');
    await tick(1300);
    expect(screen.getByText('AI search for your files')).toBeInTheDocument();
    primary(/Get started/);
    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    await tick();
    fireEvent.click(screen.getByRole('button', { name: 'Add folder' }));
    await tick();
    expect(screen.getAllByTitle('/home/me/Documents')).toHaveLength(1);
    primary(/Continue/);
    expect(screen.getByRole('button', { name: /^Recommended\s*Balanced/ })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    // What each tier really downloads, from the core's registry.
    await tick();
    expect(screen.getByRole('button', { name: /^Lite\s*1\.1 GB to download/ })).toBeInTheDocument();
    expect(
      screen.getByRole('button', { name: /Balanced\s*6\.8 GB to download/ }),
    ).toHaveTextContent('AI chat with Qwen2.5 3B Instruct (Q4)');
    fireEvent.click(screen.getByRole('button', { name: /^Max\s*9\.4 GB to download/ }));
    primary(/Continue/);
    fireEvent.click(screen.getByRole('button', { name: 'Dark' }));
    expect(document.documentElement).toHaveClass('dark');
    primary(/Continue/);
    await tick();
    expect(screen.getByText('All models ready.')).toBeInTheDocument();
    expect(screen.getAllByText('Loads on first use')).toHaveLength(2);
    primary(/Continue/);
    expect(screen.getByText('Search anywhere, anytime')).toBeInTheDocument();
    primary(/Get started/);
    expect(screen.queryByRole('button', { name: /Back/ })).toBeNull();
    await tick(700);
    await tick();
    expect(
      fake.calls.filter(
        (call) =>
          !call.cmd.startsWith('get_') &&
          !call.cmd.startsWith('shell:') &&
          call.cmd !== 'is_pipeline_ready' &&
          call.cmd !== 'llm_status',
      ),
    ).toEqual([
      { cmd: 'set_performance_profile', args: { profile: 'max' } },
      { cmd: 'update_settings', args: { settings: { theme: 'dark' } } },
      { cmd: 'add_folder', args: { path: '/home/me/Documents' } },
      { cmd: 'set_setup_completed', args: { completed: true } },
    ]);
    expect(appStore.getState()).toMatchObject({ onboardingMode: null, activeView: 'home' });
  });

  it('Skip setup closes it with setup completed and nothing else stored', async () => {
    render(<MainWindow />);
    await tick(1301);
    fireEvent.click(screen.getByRole('button', { name: 'Skip setup' }));
    await tick();
    expect(fake.argsOf('set_setup_completed')).toEqual([{ completed: true }]);
    expect(fake.argsOf('add_folder')).toEqual([]);
    expect(appStore.getState().onboardingMode).toBeNull();
  });
});
