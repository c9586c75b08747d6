// The models step's statuses: which models the tier needs, what the core's
// model list says of each, and whether anything is still worth polling for.

import type { ModelKey, ModelStatusEntry, PerformanceProfile } from '../../../api/types';

/** `waiting`: on disk, loads the first time it is used. */
export type WizardModelStatus = 'downloading' | 'ready' | 'waiting' | 'failed' | 'skipped';

export type WizardStatuses = Record<ModelKey, WizardModelStatus>;

export const WIZARD_MODELS: ModelKey[] = ['embedder', 'clip', 'captioner', 'llm'];

export function initialStatuses(tier: PerformanceProfile): WizardStatuses {
  const heavy = tier === 'lite' ? 'skipped' : 'downloading';
  return { embedder: 'downloading', clip: 'downloading', captioner: heavy, llm: heavy };
}

/**
 * A model list answer: loaded is ready, a failed last load is failed, a load
 * under way is downloading, on disk and lazy is waiting; nothing else
 * changes. The same record comes back when nothing changed, so the poll is
 * not restarted by its own answers.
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
          : entry.lazy && entry.on_disk
            ? 'waiting'
            : current;
    if (status !== current) next = { ...next, [entry.key]: status };
  }
  return next;
}

/** Why each model's last load failed, as the model list says. */
export function failureReasons(entries: ModelStatusEntry[]): Partial<Record<ModelKey, string>> {
  const reasons: Partial<Record<ModelKey, string>> = {};
  for (const entry of entries) {
    if (entry.state === 'failed' && entry.error) reasons[entry.key] = entry.error;
  }
  return reasons;
}

const DONE = new Set<WizardModelStatus>(['ready', 'waiting', 'skipped']);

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
