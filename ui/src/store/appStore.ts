// `AppStore`: the one state record of a page and its actions, built from the
// slices of this folder. Each page builds its own (pageStore.ts); tests build
// fresh ones.

import { createStore } from 'zustand/vanilla';
import { createBackgroundSlice } from './backgroundSlice';
import { createChatSlice } from './chatSlice';
import { createLibrarySlice } from './librarySlice';
import { createNoticeSlice } from './noticeSlice';
import { createOnboardingSlice } from './onboardingSlice';
import { createSearchSlice } from './searchSlice';
import { createSystemSlice } from './systemSlice';
import type { AppStore, AppStoreState } from './types';

export function createAppStore(): AppStore {
  return createStore<AppStoreState>()((set, get) => ({
    ...createSearchSlice(set, get),
    ...createLibrarySlice(set, get),
    ...createSystemSlice(set, get),
    ...createBackgroundSlice(set, get),
    ...createNoticeSlice(set, get),
    ...createOnboardingSlice(set, get),
    ...createChatSlice(set, get),
  }));
}
