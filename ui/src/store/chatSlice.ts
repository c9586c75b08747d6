// The overlay's chat tabs: at most five conversations, each with at most
// five pinned files (no file twice) and its messages. Answer events reach
// the tabs through the answer bus (eventBuses.ts), not through views.

import { timedId } from '../lib/ids';
import type { ChatSlice, ChatTab, PinnedDoc, SliceCreator } from './types';

export const MAX_CHAT_TABS = 5;
export const MAX_PINNED_DOCS = 5;
const MAX_TITLE_LENGTH = 64;

function distinctFiles(docs: PinnedDoc[]): PinnedDoc[] {
  const seen = new Set<number>();
  return docs.filter((doc) => !seen.has(doc.fileId) && seen.add(doc.fileId));
}

/** "New chat", the one file's name, or the first name and how many more are pinned. */
function titleFor(pinned: PinnedDoc[]): string {
  if (pinned.length === 0) return 'New chat';
  if (pinned.length === 1) return pinned[0].filename;
  return `${pinned[0].filename} +${pinned.length - 1}`;
}

export const createChatSlice: SliceCreator<ChatSlice> = (set, get) => {
  /** Replaces one tab; unknown ids and unchanged tabs leave the state as it is. */
  const updateTab = (tabId: string, change: (tab: ChatTab) => ChatTab) =>
    set((state) => {
      const index = state.chatTabs.findIndex((tab) => tab.id === tabId);
      if (index < 0) return state;
      const changed = change(state.chatTabs[index]);
      if (changed === state.chatTabs[index]) return state;
      const chatTabs = [...state.chatTabs];
      chatTabs[index] = changed;
      return { chatTabs };
    });

  return {
    chatOpen: false,
    chatTabs: [],
    activeChatTabId: null,

    setChatOpen: (chatOpen) => set({ chatOpen }),
    toggleChat: () => set((state) => ({ chatOpen: !state.chatOpen })),

    createChatTab(docs = []) {
      const tabs = get().chatTabs;
      const last = tabs.at(-1);
      if (docs.length === 0 && last && last.messages.length === 0 && last.pinnedDocs.length === 0) {
        set({ activeChatTabId: last.id, chatOpen: true });
        return last.id;
      }
      if (tabs.length >= MAX_CHAT_TABS) return null;
      const pinnedDocs = distinctFiles(docs).slice(0, MAX_PINNED_DOCS);
      const tab: ChatTab = {
        id: timedId('tab-'),
        title: titleFor(pinnedDocs),
        messages: [],
        pinnedDocs,
        isStreaming: false,
        activeQaId: null,
        createdAt: Date.now(),
      };
      set({ chatTabs: [...tabs, tab], activeChatTabId: tab.id, chatOpen: true });
      return tab.id;
    },

    closeChatTab(tabId) {
      set((state) => {
        const position = state.chatTabs.findIndex((tab) => tab.id === tabId);
        if (position < 0) return state;
        const chatTabs = state.chatTabs.filter((tab) => tab.id !== tabId);
        if (state.activeChatTabId !== tabId) return { chatTabs };
        const neighbour = chatTabs[Math.max(0, position - 1)];
        return { chatTabs, activeChatTabId: neighbour?.id ?? null };
      });
    },

    setActiveChatTab: (activeChatTabId) => set({ activeChatTabId }),

    appendChatMessage: (tabId, message) =>
      updateTab(tabId, (tab) => ({ ...tab, messages: [...tab.messages, message] })),

    updateAssistantMessage: (tabId, qaId, changes) =>
      updateTab(tabId, (tab) => {
        const index = tab.messages.findIndex(
          (message) => message.role === 'assistant' && message.qaId === qaId,
        );
        if (index < 0) return tab;
        const messages = [...tab.messages];
        messages[index] = { ...messages[index], ...changes };
        return { ...tab, messages };
      }),

    setTabStreaming: (tabId, isStreaming, activeQaId) =>
      updateTab(tabId, (tab) => ({ ...tab, isStreaming, activeQaId })),

    setTabTitle: (tabId, title) =>
      updateTab(tabId, (tab) => ({ ...tab, title: title.slice(0, MAX_TITLE_LENGTH) })),

    pinDocToTab: (tabId, doc) =>
      updateTab(tabId, (tab) =>
        tab.pinnedDocs.length >= MAX_PINNED_DOCS ||
        tab.pinnedDocs.some((pinned) => pinned.fileId === doc.fileId)
          ? tab
          : { ...tab, pinnedDocs: [...tab.pinnedDocs, doc] },
      ),

    unpinDocFromTab: (tabId, fileId) =>
      updateTab(tabId, (tab) =>
        tab.pinnedDocs.some((pinned) => pinned.fileId === fileId)
          ? { ...tab, pinnedDocs: tab.pinnedDocs.filter((pinned) => pinned.fileId !== fileId) }
          : tab,
      ),
  };
};
