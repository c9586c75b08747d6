// What the core's model registry says a profile downloads: the models, their
// total size and the language model's name, so the tier cards and the model
// rows show the same figures as the model list itself.

import type { ModelKey, ModelStatusEntry, PerformanceProfile } from '../../../api/types';
import { formatModelSize } from '../../../lib/format';

export interface TierDownloads {
  totalMb: number;
  /** Label, published model and size of each model the tier downloads. */
  models: { key: ModelKey; label: string; model: string; sizeMb: number }[];
}

export function tierDownloads(
  entries: ModelStatusEntry[],
  tier: PerformanceProfile,
): TierDownloads {
  const models = entries.flatMap((entry) => {
    const download = entry.tiers?.[tier];
    return download
      ? [{ key: entry.key, label: entry.label, model: download.model, sizeMb: download.size_mb }]
      : [];
  });
  return { models, totalMb: models.reduce((sum, model) => sum + model.sizeMb, 0) };
}

/** The language model a tier chats with, or null when it has none. */
export const languageModelOf = (entries: ModelStatusEntry[], tier: PerformanceProfile) =>
  entries.find((entry) => entry.key === 'llm')?.tiers?.[tier]?.model ?? null;

/** "6.8 GB to download" and what it is made of, one model a line; "…" until the list is read. */
export function tierDownloadText(
  entries: ModelStatusEntry[],
  tier: PerformanceProfile,
): { text: string; tip: string } {
  if (entries.length === 0) return { text: '…', tip: '' };
  const downloads = tierDownloads(entries, tier);
  return {
    text: `${formatModelSize(downloads.totalMb)} to download`,
    tip: downloads.models
      .map((model) => `${model.label}: ${model.model}, ${formatModelSize(model.sizeMb)}`)
      .join('\n'),
  };
}
