// Pausing or resuming the indexing run, as the Home progress card and the
// Index view's folder card toggle it.

import { pauseIndexing, resumeIndexing } from '../../api/commands';

export const setIndexingPaused = (pause: boolean) => (pause ? pauseIndexing() : resumeIndexing());
