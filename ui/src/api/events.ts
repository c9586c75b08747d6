// Typed subscriptions to the core's broadcast events that several pages
// follow; each resolves to the function that stops it.

import { listen } from '../bridge';
import type { IndexingProgress, WatcherEvent } from './types';

export const onIndexingProgress = (callback: (progress: IndexingProgress) => void) =>
  listen<IndexingProgress>('indexing-progress', callback);
export const onWatcherEvent = (callback: (event: WatcherEvent) => void) =>
  listen<WatcherEvent>('watcher-event', callback);
