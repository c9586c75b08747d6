// How the core's broadcast events reach a page's store, and what each page
// root starts when it is first shown.

import * as core from '../api/commands';
import type {
  QaCancelledEvent,
  QaCitationsEvent,
  QaCompleteEvent,
  QaEmptyEvent,
  QaErrorEvent,
  QaTokenEvent,
} from '../api/types';
import { listen } from '../bridge';
import { isAppMode } from '../lib/constants';
import type { AppStore, ChatMessage, ChatTab } from './types';

/** Registers `start` once per store; later calls do nothing. */
function oncePerStore(start: (store: AppStore) => Promise<void>) {
  const started = new WeakSet<AppStore>();
  return async (store: AppStore) => {
    if (started.has(store)) return;
    started.add(store);
    await start(store);
  };
}

const countOf = (payload: unknown) => Number(payload) || 0;

/** `appMode` follows `app-mode`; any payload that names no mode is ignored. */
const followAppMode = (store: AppStore) =>
  listen<unknown>('app-mode', (mode) => {
    if (isAppMode(mode)) store.setState({ appMode: mode });
  });

/** The main window's page-wide listeners; they stay for the life of the page. */
export const initAppEventBus = oncePerStore(async (store) => {
  await followAppMode(store);
  await listen<unknown>('indexing-resumed-on-launch', (payload) => {
    const count = countOf(payload);
    if (count <= 0) return;
    const folders = count === 1 ? 'folder' : 'folders';
    store.getState().pushToast({
      kind: 'info',
      duration: 6000,
      message: `Resumed indexing ${count} ${folders} interrupted last session.`,
    });
  });
  await listen<unknown>('ai-summary-resumed-on-launch', (payload) => {
    const count = countOf(payload);
    if (count > 0) store.setState({ summaryInterruptCount: count });
  });
  await listen<unknown>('background-summary-state', () => {
    void store.getState().loadSummaryInterruptCount();
  });
});

function answerOf(tab: ChatTab, qaId: string): ChatMessage | undefined {
  return tab.messages.find((message) => message.role === 'assistant' && message.qaId === qaId);
}

/**
 * The overlay's answer events, routed by `qa_id` to the tab whose question is
 * streaming, whether that tab is shown or not, so that no tab is left
 * streaming when the user switched away. Events of finished or replaced
 * questions match no tab and are dropped.
 */
export const initAnswerEventBus = oncePerStore(async (store) => {
  const route = <Payload extends { qa_id: string }>(
    event: string,
    handle: (tab: ChatTab, payload: Payload) => void,
  ) =>
    listen<Payload>(event, (payload) => {
      const tab = store
        .getState()
        .chatTabs.find((candidate) => candidate.activeQaId === payload?.qa_id);
      if (tab) handle(tab, payload);
    });
  const update = (tab: ChatTab, qaId: string, changes: Partial<ChatMessage>) =>
    store.getState().updateAssistantMessage(tab.id, qaId, changes);
  const finish = (tab: ChatTab, qaId: string, changes: Partial<ChatMessage>) => {
    update(tab, qaId, changes);
    store.getState().setTabStreaming(tab.id, false, null);
  };

  await route<QaTokenEvent>('qa-token', (tab, { qa_id, token }) => {
    const content = (answerOf(tab, qa_id)?.content ?? '') + token;
    update(tab, qa_id, { content, status: 'streaming' });
  });
  await route<QaCitationsEvent>('qa-citations', (tab, { qa_id, citations }) =>
    update(tab, qa_id, { citations }),
  );
  await route<QaCompleteEvent>('qa-complete', (tab, { qa_id }) => {
    finish(tab, qa_id, { status: 'done' });
    void suggestFollowups(store, tab.id, qa_id);
  });
  await route<QaEmptyEvent>('qa-empty', (tab, { qa_id, message }) =>
    finish(tab, qa_id, { status: 'empty', content: message }),
  );
  await route<QaErrorEvent>('qa-error', (tab, { qa_id, error }) =>
    finish(tab, qa_id, { status: 'error', errorMsg: error }),
  );
  await route<QaCancelledEvent>('qa-cancelled', (tab, { qa_id, partial }) =>
    finish(tab, qa_id, { status: 'cancelled', content: partial }),
  );
});

/**
 * Follow-up questions for a completed answer whose question still carries
 * the same id (a regenerated answer keeps its question's first id, so it
 * gets none). Failures show nothing.
 */
async function suggestFollowups(store: AppStore, tabId: string, qaId: string): Promise<void> {
  const tab = store.getState().chatTabs.find((candidate) => candidate.id === tabId);
  const question = tab?.messages.find((message) => message.id === `u-${qaId}`);
  const answer = tab && answerOf(tab, qaId);
  if (!question || !answer?.content.trim()) return;
  try {
    const followups = await core.suggestFollowups(question.content, answer.content);
    if (Array.isArray(followups) && followups.length > 0) {
      store.getState().updateAssistantMessage(tabId, qaId, { followups });
    }
  } catch {
    // No chips when the core has none to offer.
  }
}

/** What the main window's root starts; the returned function stops the three buses. */
export function startMainWindow(store: AppStore): () => void {
  const state = store.getState();
  void state.loadStats();
  void state.loadFolders();
  void state.loadSettings();
  void state.loadHardwareInfo();
  void state.loadPerformanceProfile();
  void state.loadSetupCompleted().then(() => {
    if (store.getState().setupCompleted === false)
      void store.getState().startOnboarding('first-run');
  });
  void state.loadAppMode();
  void state.loadModeToggleHotkey();
  void state.loadSummaryInterruptCount();
  void initAppEventBus(store).catch((error) => console.error('Event bus failed:', error));
  const buses = [
    state.initBackgroundTaskBus(),
    state.initBackgroundSummaryBus(),
    state.initIndexQueueBus(),
  ];
  for (const bus of buses) bus.catch((error) => console.error('Event bus failed:', error));
  return () => {
    for (const bus of buses)
      void bus.then(
        (stop) => stop(),
        () => undefined,
      );
  };
}

/** What the overlay's root starts; the returned function stops following the app mode. */
export function startOverlay(store: AppStore): () => void {
  const state = store.getState();
  void state.loadSearchHistory();
  void state.loadSettings();
  void state.loadPerformanceProfile();
  void state.loadAppMode();
  void initAnswerEventBus(store).catch((error) => console.error('Answer events failed:', error));
  const following = followAppMode(store);
  return () => void following.then((stop) => stop());
}
