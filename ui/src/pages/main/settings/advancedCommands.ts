// Clearing the index from the Advanced tab, which reads again what the main
// window shows of it.

import * as core from '../../../api/commands';
import { appStore } from '../../pageStore';

export async function clearIndex() {
  const store = appStore.getState();
  await core.clearAllData();
  const [queue, summary] = await Promise.all([
    core.getIndexQueue(),
    core.getBackgroundSummaryState(),
    store.loadStats(),
    store.loadFolders(),
  ]);
  appStore.setState({ indexQueue: queue, backgroundSummary: summary });
}
