// Reads that a view sends as one call through `useCommand` but that take
// more than one command, or that tag an answer with what it was asked for,
// so that a late answer for an earlier question is recognised. Views keep
// their own state; the calls live here, beside the command client.

import * as core from './commands';
import type { FolderRow } from './types';

/** The known values of each field; a field whose values could not be read is left out. */
export async function distinctValuesOf<Field extends string>(fields: Field[]) {
  const lists = await Promise.all(
    fields.map((field) =>
      core.getDistinctMetadataValues(field).then(
        (list) => [[field, list]] as const,
        () => [],
      ),
    ),
  );
  return Object.fromEntries(lists.flat()) as Partial<Record<Field, string[]>>;
}

/** A file's metadata, with the file it belongs to. */
export const fileMetadataOf = (fileId: number) =>
  core.getFileMetadata(fileId).then((reply) => ({ fileId, value: reply?.metadata ?? null }));

/** A file's chunks, with the file they belong to. */
export const fileChunksOf = (fileId: number) =>
  core.getFileChunks(fileId).then((chunks) => ({ fileId, chunks }));

/** The monitors and the one the overlay is kept on ("" or null: the cursor's). */
export const monitorsAndOverlayChoice = () =>
  Promise.all([core.listMonitors(), core.getOverlayMonitor()]);

/**
 * The folder's files that could not be read; the folder's run fields are
 * part of the question, so a run that changed the folder reads again.
 */
export const unreadFilesOf = (folder: Pick<FolderRow, 'path' | 'last_scan' | 'file_count'>) =>
  core.listUnreadFiles(folder.path);

const thenModelInfo =
  <Args extends unknown[]>(change: (...args: Args) => Promise<unknown>) =>
  async (...args: Args) => {
    await change(...args);
    return core.getModelInfo();
  };

/** The text model changes of the Advanced tab, answered with the model information they leave. */
export const loadCustomModelForInfo = thenModelInfo(core.loadCustomModel);
export const revertToDefaultModelForInfo = thenModelInfo(core.revertToDefaultModel);
export const toggleGpuForInfo = thenModelInfo(core.toggleGpu);
