// Asking questions in a chat tab: the question id, the history sent with
// it, the tab's automatic title, and Regenerate. The answer itself arrives
// through the store's answer events.

import { qaQuery } from '../../../api/commands';
import type { ChatTurn } from '../../../api/types';
import { randomBase36 } from '../../../lib/ids';
import type { AppStore, ChatMessage } from '../../../store/types';

const AUTO_TITLE_LENGTH = 40;

export const newQaId = () => `qa-${Date.now()}-${randomBase36()}`;

/** Every question, and every answer that has text, in order. */
export const historyOf = (messages: ChatMessage[]): ChatTurn[] =>
  messages
    .filter((message) => message.role === 'user' || message.content.trim() !== '')
    .map(({ role, content }) => ({ role, content }));

export const titleFromQuestion = (question: string) =>
  question.length > AUTO_TITLE_LENGTH ? `${question.slice(0, AUTO_TITLE_LENGTH)}…` : question;

const placeholder = (qaId: string): ChatMessage => ({
  id: `a-${qaId}`,
  role: 'assistant',
  qaId,
  content: '',
  status: 'loading',
});

async function startQuestion(
  store: AppStore,
  tabId: string,
  qaId: string,
  question: string,
  history: ChatTurn[],
) {
  const state = store.getState();
  const tab = state.chatTabs.find((each) => each.id === tabId);
  const pinned = tab?.pinnedDocs.map((doc) => doc.fileId) ?? [];
  state.setTabStreaming(tabId, true, qaId);
  try {
    // The answer itself streams as events.
    await qaQuery(qaId, question, history, pinned.length > 0 ? pinned : null);
  } catch (error) {
    console.error('qa_query failed:', error);
    const current = store.getState();
    current.updateAssistantMessage(tabId, qaId, { status: 'error', errorMsg: String(error) });
    current.setTabStreaming(tabId, false, null);
  }
}

/** Sends a question in the tab; false when there was nothing to send or the tab is busy. */
export function sendQuestion(store: AppStore, tabId: string, text: string): boolean {
  const question = text.trim();
  if (!question) return false;
  const state = store.getState();
  const tab = state.chatTabs.find((each) => each.id === tabId);
  if (!tab || tab.isStreaming) return false;
  const qaId = newQaId();
  const history = historyOf(tab.messages);
  state.appendChatMessage(tabId, { id: `u-${qaId}`, role: 'user', content: question });
  state.appendChatMessage(tabId, placeholder(qaId));
  if (tab.title === 'New chat' && tab.messages.length === 0) {
    state.setTabTitle(tabId, titleFromQuestion(question));
  }
  void startQuestion(store, tabId, qaId, question, history);
  return true;
}

/** Asks the tab's last question again, in place of the answers after it. */
export function regenerate(store: AppStore, tabId: string): void {
  const state = store.getState();
  const tab = state.chatTabs.find((each) => each.id === tabId);
  if (!tab || tab.isStreaming) return;
  const lastQuestion = tab.messages.findLastIndex((message) => message.role === 'user');
  if (lastQuestion < 0) return;
  const question = tab.messages[lastQuestion];
  const qaId = `${newQaId()}-r`;
  const kept = tab.messages.slice(0, lastQuestion + 1);
  store.setState((current) => ({
    chatTabs: current.chatTabs.map((each) =>
      each.id === tabId ? { ...each, messages: [...kept, placeholder(qaId)] } : each,
    ),
  }));
  void startQuestion(store, tabId, qaId, question.content, historyOf(kept.slice(0, -1)));
}
