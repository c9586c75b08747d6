// The toasts of the main window's toast stack.

import { timedId } from '../lib/ids';
import type { NoticeSlice, SliceCreator } from './types';

export const createNoticeSlice: SliceCreator<NoticeSlice> = (set) => ({
  toasts: [],

  pushToast(toast) {
    const id = timedId();
    set((state) => ({ toasts: [...state.toasts, { ...toast, id }] }));
    return id;
  },

  dismissToast(id) {
    set((state) =>
      state.toasts.some((toast) => toast.id === id)
        ? { toasts: state.toasts.filter((toast) => toast.id !== id) }
        : state,
    );
  },
});
