// Performance profile and features, hardware facts, app mode, the mode
// hotkey and the count of summaries interrupted by the last shutdown.

import * as core from '../api/commands';
import { attempt, FAILED } from './attempt';
import type { SliceCreator, SystemSlice } from './types';

export const createSystemSlice: SliceCreator<SystemSlice> = (set) => ({
  hardwareInfo: null,
  performance: null,
  appMode: null,
  modeToggleHotkey: 'Ctrl+Shift+P',
  summaryInterruptCount: 0,

  async loadHardwareInfo() {
    const hardwareInfo = await attempt('Failed to load hardware info:', core.getHardwareInfo);
    if (hardwareInfo !== FAILED) set({ hardwareInfo });
  },

  async loadPerformanceProfile() {
    const performance = await attempt(
      'Failed to load performance profile:',
      core.getPerformanceProfile,
    );
    if (performance !== FAILED) set({ performance });
  },

  async setPerformanceProfile(profile) {
    // The core resets the feature toggles with the profile, so read both back.
    const performance = await attempt('Failed to set performance profile:', async () => {
      await core.setPerformanceProfile(profile);
      return core.getPerformanceProfile();
    });
    if (performance !== FAILED) set({ performance });
  },

  async setFeatureFlag(feature, enabled) {
    const stored = await attempt(`Failed to set feature ${feature}:`, () =>
      core.setFeatureEnabled(feature, enabled),
    );
    if (stored === FAILED) return;
    set((state) => {
      const { performance } = state;
      if (!performance) return state;
      const features = { ...performance.features, [feature]: enabled };
      return { performance: { ...performance, features } };
    });
  },

  async loadAppMode() {
    const appMode = await attempt('getAppMode failed:', core.getAppMode, 'warn');
    if (appMode !== FAILED) set({ appMode });
  },

  async setAppModeAction(mode) {
    const appMode = await attempt('setAppMode failed:', () => core.setAppMode(mode), 'warn');
    if (appMode !== FAILED) set({ appMode });
  },

  async loadModeToggleHotkey() {
    const hotkey = await attempt('getModeToggleHotkey failed:', core.getModeToggleHotkey, 'warn');
    if (hotkey !== FAILED) set({ modeToggleHotkey: hotkey });
  },

  async setModeToggleHotkeyAction(hotkey) {
    try {
      await core.setModeToggleHotkey(hotkey);
    } catch (error) {
      console.warn('setModeToggleHotkey failed:', error);
      throw error;
    }
    set({ modeToggleHotkey: hotkey });
  },

  async loadSummaryInterruptCount() {
    const count = await core.getSummaryInterruptCount().catch(() => 0);
    set({ summaryInterruptCount: count });
  },
});
