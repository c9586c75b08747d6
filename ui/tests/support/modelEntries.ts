// The core's model registry as `get_model_status` answers it on a fresh
// balanced install (nothing loaded, nothing on disk), and one entry of it
// with changes: the fake core's default answer and the tests' fixtures.

import type { ModelKey, ModelStatusEntry } from '../../src/api/types';

const minilm = { model: 'paraphrase-multilingual-MiniLM-L12-v2', size_mb: 471 };
const clip = { model: 'CLIP ViT-B/32', size_mb: 605 };
const moondream = { model: 'Moondream 2 (Q4)', size_mb: 1400 };
const reranker = { model: 'BGE reranker v2 m3', size_mb: 2270 };

const REGISTRY: Omit<
  ModelStatusEntry,
  'applies' | 'loaded' | 'on_disk' | 'state' | 'error' | 'reason'
>[] = [
  {
    key: 'embedder',
    label: 'Text search',
    feature: 'Multilingual keyword + semantic search across your files',
    ...minilm,
    lazy: false,
    tiers: { lite: minilm, balanced: minilm, max: minilm },
  },
  {
    key: 'clip',
    label: 'Image search',
    feature: "Find photos by describing what's in them",
    ...clip,
    lazy: false,
    tiers: { lite: clip, balanced: clip, max: clip },
  },
  {
    key: 'captioner',
    label: 'Image captions',
    feature: 'Describes each image in a sentence, so it can be searched',
    ...moondream,
    lazy: false,
    tiers: { lite: null, balanced: moondream, max: moondream },
  },
  {
    key: 'reranker',
    label: 'Result ranking',
    feature: 'Reads the best matches closely to put the right one first',
    ...reranker,
    lazy: true,
    tiers: { lite: null, balanced: reranker, max: reranker },
  },
  {
    key: 'llm',
    label: 'AI assistant',
    feature: 'File Q&A, summaries, AI rename',
    model: 'Qwen2.5 3B Instruct (Q4)',
    size_mb: 2100,
    lazy: true,
    tiers: {
      lite: null,
      balanced: { model: 'Qwen2.5 3B Instruct (Q4)', size_mb: 2100 },
      max: { model: 'Qwen2.5 7B Instruct (Q4)', size_mb: 4700 },
    },
  },
];

export function modelEntry(
  key: ModelKey,
  changes: Partial<ModelStatusEntry> = {},
): ModelStatusEntry {
  const base = REGISTRY.find((entry) => entry.key === key)!;
  return {
    ...base,
    applies: true,
    loaded: false,
    on_disk: false,
    state: 'not_loaded',
    error: null,
    reason: null,
    ...changes,
  };
}

export const registryEntries = (): ModelStatusEntry[] =>
  REGISTRY.map((entry) => modelEntry(entry.key));
