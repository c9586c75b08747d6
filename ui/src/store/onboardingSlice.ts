// The first-run and revisit wizard: its step, the user's choices, and the
// one ordered pass that applies them to the core when the wizard finishes.

import * as core from '../api/commands';
import type { ThemeChoice } from '../api/types';
import { applyTheme } from '../lib/theme';
import { attempt, FAILED } from './attempt';
import type { OnboardingSlice, SliceCreator } from './types';

const LAST_STEP = 5;

/** Runs one core call of the wizard's pass; a failure is a warning and the pass goes on. */
async function step(leadText: string, call: () => Promise<unknown>): Promise<boolean> {
  return (await attempt(leadText, call, 'warn')) !== FAILED;
}

async function storeTheme(theme: ThemeChoice): Promise<void> {
  if (await step('updateSettings(theme) failed:', () => core.updateSettings({ theme }))) {
    applyTheme(theme);
  }
}

export const createOnboardingSlice: SliceCreator<OnboardingSlice> = (set, get) => ({
  setupCompleted: null,
  onboardingMode: null,
  onboardingStep: 0,
  onboardingDraft: { folders: [], tier: null, theme: null },
  onboardingShownFolders: [],

  async loadSetupCompleted() {
    // A failed read must not open the wizard over a working installation.
    const completed = await attempt('getSetupCompleted failed:', core.getSetupCompleted, 'warn');
    set({ setupCompleted: completed === FAILED ? true : completed });
  },

  async startOnboarding(mode) {
    if (mode === 'revisit') {
      // The wizard opens on the folder list as the core holds it now; a failed
      // read leaves the list the page knew, and finishing compares against
      // exactly what the wizard showed.
      await get().loadFolders();
      const { folders, performance, settings } = get();
      const shown = folders.map((folder) => folder.path);
      set({
        onboardingMode: 'revisit',
        onboardingStep: 0,
        onboardingShownFolders: shown,
        onboardingDraft: {
          folders: shown,
          tier: performance?.profile ?? null,
          theme: settings.theme ?? 'system',
        },
      });
      return;
    }
    set({
      onboardingMode: 'first-run',
      onboardingStep: 0,
      onboardingShownFolders: [],
      onboardingDraft: {
        folders: [],
        tier: get().hardwareInfo?.recommended_profile ?? 'balanced',
        theme: 'system',
      },
    });
  },

  setOnboardingStep: (stepNumber) =>
    set({ onboardingStep: Math.min(LAST_STEP, Math.max(0, stepNumber)) }),

  updateOnboardingDraft: (changes) =>
    set((state) => ({ onboardingDraft: { ...state.onboardingDraft, ...changes } })),

  async completeOnboarding() {
    const {
      onboardingMode: mode,
      onboardingDraft: draft,
      onboardingShownFolders: shown,
      settings,
      performance,
      folders,
    } = get();
    if (!mode) return;
    const addFolders = async (paths: string[]) => {
      for (const path of paths)
        await step(`addFolder(${path}) failed:`, () => core.addFolder(path));
    };
    const setProfile = (tier: NonNullable<typeof draft.tier>) =>
      step('setPerformanceProfile failed:', () => core.setPerformanceProfile(tier));

    if (mode === 'first-run') {
      if (draft.tier) await setProfile(draft.tier);
      if (draft.theme) await storeTheme(draft.theme);
      await addFolders(draft.folders);
    } else {
      if (draft.theme && draft.theme !== settings.theme) await storeTheme(draft.theme);
      if (draft.tier && draft.tier !== performance?.profile) await setProfile(draft.tier);
      const current = folders.map((folder) => folder.path);
      await addFolders(draft.folders.filter((path) => !current.includes(path)));
      // Only what the user took out of the list the wizard showed is removed,
      // after the additions were queued.
      for (const path of shown.filter((path) => !draft.folders.includes(path))) {
        await step(`removeFolder(${path}) failed:`, () => core.removeFolder(path));
      }
    }
    await step('setSetupCompleted failed:', () => core.setSetupCompleted(true));
    set(
      mode === 'first-run'
        ? { onboardingMode: null, setupCompleted: true, activeView: 'home' }
        : { onboardingMode: null, setupCompleted: true },
    );
    const state = get();
    await Promise.allSettled([
      state.loadFolders(),
      state.loadStats(),
      state.loadSettings(),
      state.loadPerformanceProfile(),
    ]);
  },

  async cancelOnboarding() {
    await step('setSetupCompleted failed:', () => core.setSetupCompleted(true));
    set({ onboardingMode: null, setupCompleted: true });
  },
});
