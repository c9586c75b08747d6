import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FolderRow } from '../../../src/api/types';
import { createAppStore } from '../../../src/store/appStore';
import type { AppStore } from '../../../src/store/types';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

const folder = (path: string) => ({ id: path.length, path }) as FolderRow;

beforeEach(() => {
  fake = attachFakeCore()
    .reply('set_performance_profile', () => null)
    .reply('update_settings', () => null)
    .reply('add_folder', () => 1)
    .reply('remove_folder', () => null)
    .reply('set_setup_completed', () => null);
  store = createAppStore();
});

afterEach(() => {
  vi.restoreAllMocks();
  document.documentElement.className = '';
});

const sent = () => fake.calls.filter((call) => !call.cmd.startsWith('get_'));

describe('wizard', () => {
  it('applies a first run in order and lands on Home', async () => {
    store.setState({ activeView: 'settings' });
    store.getState().startOnboarding('first-run');
    expect(store.getState().onboardingDraft).toEqual({
      folders: [],
      tier: 'balanced',
      theme: 'system',
    });
    store.getState().updateOnboardingDraft({ folders: ['/b', '/a'], tier: 'max', theme: 'dark' });
    await store.getState().completeOnboarding();
    expect(sent()).toEqual([
      { cmd: 'set_performance_profile', args: { profile: 'max' } },
      { cmd: 'update_settings', args: { settings: { theme: 'dark' } } },
      { cmd: 'add_folder', args: { path: '/b' } },
      { cmd: 'add_folder', args: { path: '/a' } },
      { cmd: 'set_setup_completed', args: { completed: true } },
    ]);
    expect(store.getState()).toMatchObject({
      onboardingMode: null,
      setupCompleted: true,
      activeView: 'home',
    });
    expect(
      fake.calls
        .slice(-4)
        .map((call) => call.cmd)
        .sort(),
    ).toEqual(['get_folders', 'get_performance_profile', 'get_settings', 'get_stats']);
  });

  it('applies only the differences of a revisit, removing folders after adding', async () => {
    // The page had not read the folders yet: the revisit waits for them.
    fake.reply('get_folders', () => [folder('/keep'), folder('/drop')]);
    store.setState({
      performance: { profile: 'balanced', features: {} as never },
      activeView: 'settings',
    });
    await store.getState().startOnboarding('revisit');
    expect(store.getState().onboardingDraft).toEqual({
      folders: ['/keep', '/drop'],
      tier: 'balanced',
      theme: 'system',
    });
    store.getState().updateOnboardingDraft({ folders: ['/keep', '/new'], theme: 'light' });
    await store.getState().completeOnboarding();
    expect(sent()).toEqual([
      { cmd: 'update_settings', args: { settings: { theme: 'light' } } },
      { cmd: 'add_folder', args: { path: '/new' } },
      { cmd: 'remove_folder', args: { path: '/drop' } },
      { cmd: 'set_setup_completed', args: { completed: true } },
    ]);
    expect(store.getState().activeView).toBe('settings');
  });

  it.each([
    ['an empty', () => fake.reply('get_folders', () => [])],
    ['an unreadable', () => fake.refuse('get_folders', 'database locked')],
  ])('a revisit over %s folder list removes nothing at the end', async (_case, script) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    script();
    await store.getState().startOnboarding('revisit');
    expect(store.getState().onboardingDraft.folders).toEqual([]);
    // Meanwhile the core reports folders the wizard never showed.
    fake.reply('get_folders', () => [folder('/photos'), folder('/docs')]);
    store.setState({ folders: [folder('/photos'), folder('/docs')] });
    store.getState().updateOnboardingDraft({ folders: ['/new'] });
    await store.getState().completeOnboarding();
    expect(fake.argsOf('add_folder')).toEqual([{ path: '/new' }]);
    expect(fake.argsOf('remove_folder')).toEqual([]);
  });

  it('goes on past a failed step and closes the wizard', async () => {
    const warned = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.refuse('add_folder', 'Directory does not exist');
    store.getState().startOnboarding('first-run');
    store.getState().updateOnboardingDraft({ folders: ['/gone', '/there'] });
    await store.getState().completeOnboarding();
    expect(fake.argsOf('add_folder')).toEqual([{ path: '/gone' }, { path: '/there' }]);
    expect(warned).toHaveBeenCalledWith('addFolder(/gone) failed:', 'Directory does not exist');
    expect(store.getState()).toMatchObject({ onboardingMode: null, setupCompleted: true });
  });

  it('does nothing when no wizard is open', async () => {
    await store.getState().completeOnboarding();
    expect(fake.calls).toEqual([]);
  });

  it.each([
    [9, 5],
    [-2, 0],
    [3, 3],
  ])('clamps step %d to %d', (step, clamped) => {
    store.getState().setOnboardingStep(step);
    expect(store.getState().onboardingStep).toBe(clamped);
  });

  it('never opens over a setup flag that cannot be read', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.refuse('get_setup_completed', 'database locked');
    await store.getState().loadSetupCompleted();
    expect(store.getState().setupCompleted).toBe(true);
  });
});
