// The system's folder dialog as the main-window views ask for it.

import { pickPath } from '../../../bridge';

/** Resolves to the chosen folder, or null when the user cancelled. */
export function pickFolder(title?: string): Promise<string | null> {
  const options = Object.freeze({ directory: true, ...(title ? { title } : {}) });
  return pickPath(options).then((path) => path || null);
}
