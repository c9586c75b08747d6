// The store of the page that imports it (main window or overlay) and the hook
// through which its views select single fields.

import { useStore } from 'zustand';
import { createAppStore } from '../store/appStore';
import type { AppStoreState } from '../store/types';

export const appStore = createAppStore();

export function useAppStore<Selected>(selector: (state: AppStoreState) => Selected): Selected {
  return useStore(appStore, selector);
}
