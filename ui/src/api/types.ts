// The records exchanged with the core, one import for the pages. Those that
// commands carry are written from the core's record table into records.ts
// and re-exported here; this file holds by hand only what no command carries:
// the payloads of the core's broadcast events.

import type { LlmStatus, TaskProgress } from './records';

export type * from './records';

export interface QaCitation {
  n: number;
  file_path: string;
  filename: string;
  snippet: string;
}

export interface QaTokenEvent {
  qa_id: string;
  token: string;
}

export interface QaCitationsEvent {
  qa_id: string;
  citations: QaCitation[];
}

export interface QaCompleteEvent {
  qa_id: string;
}

export interface QaEmptyEvent {
  qa_id: string;
  message: string;
}

export interface QaErrorEvent {
  qa_id: string;
  error: string;
}

export interface QaCancelledEvent {
  qa_id: string;
  partial: string;
}

export type IndexingStage =
  | 'idle'
  | 'discovering'
  | 'extracting'
  | 'embedding'
  | 'complete'
  | 'paused'
  | 'stopped'
  | 'error'
  | 'sweeping';

export interface IndexingProgress {
  stage: IndexingStage;
  files_found: number;
  files_processed: number;
  files_total: number;
  chunks_created: number;
  embeddings_created: number;
  current_file: string | null;
  error: string | null;
  files_per_second: number;
  estimated_remaining_secs: number | null;
}

export interface WatcherEvent {
  event_type: 'reindexing' | 'reindexed';
  path: string | null;
  files_processed: number;
}

export type TaskProgressEvent = Omit<TaskProgress, 'started_at_ms'>;

/** Payload of `llm-status`: each key is optional and taken when present. */
export type LlmStatusEvent = Partial<Pick<LlmStatus, 'loaded' | 'loading' | 'model_id'>>;

/** Payload of `model-status`: the text model's load. */
export type ModelStatus = 'loading' | 'downloading' | 'ready' | 'failed';
