// The models step's statuses: which models the tier needs, what the core's
// model list says of each, and whether anything is still worth polling for.

import type { ModelKey, ModelStatusEntry, PerformanceProfile } from '../../../api/types';

/**
 * `waiting`: on disk, loads the first time it is used; `first_use`: not on
 * disk, downloads the first time it is used (nothing is under way now).
 */
export type WizardModelStatus =
  'downloading' | 'ready' | 'waiting' | 'first_use' | 'failed' | 'skipped';

export type WizardStatuses = Record<ModelKey, WizardModelStatus>;

export const WIZARD_MODELS: ModelKey[] = ['embedder', 'clip', 'captioner', 'reranker', 'llm'];

export function initialStatuses(tier: PerformanceProfile): WizardStatuses {
  const heavy = tier === 'lite' ? 'skipped' : 'downloading';
  const lazy = tier === 'lite' ? 'skipped' : 'first_use';
  return {
    embedder: 'downloading',
    clip: 'downloading',
    captioner: heavy,
    reranker: lazy,
    llm: lazy,
  };
}

/**
 * A model list answer: loaded is ready, a failed last load is failed, a load
 * under way is downloading, a lazy model waits (on disk) or downloads on
 * first use unless its download was asked for; nothing else changes. The same record comes back when nothing
 * changed, so the poll is not restarted by its own answers.
 */
export function applyModelList(
  statuses: WizardStatuses,
  entries: ModelStatusEntry[],
): WizardStatuses {
  let next = statuses;
  for (const entry of entries) {
    const current = statuses[entry.key];
    if (current === undefined || current === 'skipped' || current === 'ready') continue;
    const status = entry.loaded
      ? 'ready'
      : entry.state === 'failed'
        ? 'failed'
        : entry.state === 'loading'
          ? 'downloading'
          : entry.lazy && current !== 'downloading'
            ? entry.on_disk
              ? 'waiting'
              : 'first_use'
            : current;
    if (status !== current) next = { ...next, [entry.key]: status };
  }
  return next;
}

const DONE = new Set<WizardModelStatus>(['ready', 'waiting', 'first_use', 'skipped']);

export const allSettled = (statuses: WizardStatuses) =>
  WIZARD_MODELS.every((key) => DONE.has(statuses[key]));

/** The status an event's text gives a model, or null when it says nothing. */
export function statusFromEvent(
  event: 'model-status' | 'clip-status',
  text: unknown,
): [ModelKey, WizardModelStatus] | null {
  if (event === 'model-status') {
    if (text === 'ready') return ['embedder', 'ready'];
    if (text === 'downloading' || text === 'loading') return ['embedder', 'downloading'];
    if (text === 'failed') return ['embedder', 'failed'];
    return null;
  }
  if (text === 'ready') return ['clip', 'ready'];
  if (text === 'failed') return ['clip', 'failed'];
  return null;
}
