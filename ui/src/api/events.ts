// Typed subscriptions to the core's broadcast events that several pages
// follow; each resolves to the function that stops it.

import { listen } from '../bridge';
import type { IndexingProgress, ModelStatus, WatcherEvent } from './types';

export const onIndexingProgress = (callback: (progress: IndexingProgress) => void) =>
  listen<IndexingProgress>('indexing-progress', callback);
export const onWatcherEvent = (callback: (event: WatcherEvent) => void) =>
  listen<WatcherEvent>('watcher-event', callback);
/** The text model's load: "downloading", "loading", "ready" or "failed". */
export const onModelStatus = (callback: (status: ModelStatus) => void) =>
  listen<ModelStatus>('model-status', callback);

/** The events the core sends when a model's load starts or ends, one per model kind. */
export const MODEL_EVENTS = [
  'model-status',
  'clip-status',
  'captioner-status',
  'reranker-status',
  'llm-status',
] as const;

/** Calls `callback` on every model event, whatever its payload. */
export async function onModelEvent(callback: () => void): Promise<() => void> {
  const stops = await Promise.all(MODEL_EVENTS.map((event) => listen<unknown>(event, callback)));
  return () => stops.forEach((stop) => stop());
}
