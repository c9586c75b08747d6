import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createAppStore } from '../../../src/store/appStore';
import type { AppStore } from '../../../src/store/types';
import { attachFakeCore } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

beforeEach(() => {
  fake = attachFakeCore();
  store = createAppStore();
});

afterEach(() => vi.restoreAllMocks());

describe('profile and features', () => {
  it('reads the features back after a profile change', async () => {
    const lite = {
      profile: 'lite',
      features: { rag: false, summaries: false, rename: false, whisper: false, video: false },
    };
    fake.reply('set_performance_profile', () => null).reply('get_performance_profile', () => lite);
    await store.getState().setPerformanceProfile('lite');
    expect(store.getState().performance).toEqual(lite);
  });

  it('sets one feature flag in place once the core stored it', async () => {
    fake.reply('set_feature_enabled', () => null);
    await store.getState().loadPerformanceProfile();
    const before = store.getState().performance!;
    await store.getState().setFeatureFlag('whisper', true);
    expect(store.getState().performance).toEqual({
      ...before,
      features: { ...before.features, whisper: true },
    });
    expect(before.features.whisper).toBe(false);
  });

  it('leaves the flags alone when the core refuses', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    fake.refuse('set_feature_enabled', 'Unknown feature: warp');
    await store.getState().loadPerformanceProfile();
    const before = store.getState().performance;
    await store.getState().setFeatureFlag('rag', false);
    expect(store.getState().performance).toBe(before);
    expect(logged).toHaveBeenCalledWith('Failed to set feature rag:', 'Unknown feature: warp');
  });
});

describe('app mode and mode hotkey', () => {
  it('keeps the mode the core returns, and the old one when it refuses', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    fake.reply('set_app_mode', () => 'gaming');
    await store.getState().setAppModeAction('gaming');
    expect(store.getState().appMode).toBe('gaming');
    fake.refuse('set_app_mode', 'unknown mode: x');
    await store.getState().setAppModeAction('active');
    expect(store.getState().appMode).toBe('gaming');
  });

  it("rejects a refused mode hotkey with the core's text and keeps the old one", async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const refusal = "Couldn't register Alt+X (in use) — another app may already use it";
    fake.refuse('set_mode_toggle_hotkey', refusal);
    await expect(store.getState().setModeToggleHotkeyAction('Alt+X')).rejects.toBe(refusal);
    expect(store.getState().modeToggleHotkey).toBe('Ctrl+Shift+P');
    fake.reply('set_mode_toggle_hotkey', () => null);
    await store.getState().setModeToggleHotkeyAction('Alt+M');
    expect(store.getState().modeToggleHotkey).toBe('Alt+M');
  });

  it('counts no interrupted summaries when the count cannot be read', async () => {
    store.setState({ summaryInterruptCount: 3 });
    fake.refuse('get_summary_interrupt_count', 'busy');
    await store.getState().loadSummaryInterruptCount();
    expect(store.getState().summaryInterruptCount).toBe(0);
  });
});
