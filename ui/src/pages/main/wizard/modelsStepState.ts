// The models step's statuses: which models the tier needs and what the
// core's model list says of each.

import type { ModelKey, ModelStatusEntry, PerformanceProfile } from '../../../api/types';

/**
 * `waiting`: on disk, loads the first time it is used; `first_use`: not on
 * disk, downloads the first time it is used (nothing is under way now);
 * `not_loaded`: the core skipped its load, for the entry's reason; `skipped`:
 * the tier does not use it.
 */
export type WizardModelStatus =
  'downloading' | 'ready' | 'waiting' | 'first_use' | 'failed' | 'not_loaded' | 'skipped';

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
 * first use unless its download was asked for; nothing else changes. The
 * same record comes back when nothing changed.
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
          : entry.state === 'not_loaded' && entry.reason
            ? 'not_loaded'
            : entry.lazy && current !== 'downloading'
              ? entry.on_disk
                ? 'waiting'
                : 'first_use'
              : current;
    if (status !== current) next = { ...next, [entry.key]: status };
  }
  return next;
}
