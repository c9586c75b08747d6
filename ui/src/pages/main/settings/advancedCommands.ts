// The Advanced tab's commands that take more than one call: a model change,
// which answers with the model information it leaves, and clearing the
// index, which reads again what the main window shows of it.

import * as core from '../../../api/commands';
import { appStore } from '../../pageStore';

const thenModelInfo =
  <Args extends unknown[]>(change: (...args: Args) => Promise<unknown>) =>
  async (...args: Args) => {
    await change(...args);
    return core.getModelInfo();
  };

export const loadCustomModel = thenModelInfo(core.loadCustomModel);
export const revertToDefaultModel = thenModelInfo(core.revertToDefaultModel);
export const toggleGpu = thenModelInfo(core.toggleGpu);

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
