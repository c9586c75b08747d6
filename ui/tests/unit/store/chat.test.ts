import { beforeEach, describe, expect, it } from 'vitest';
import { createAppStore } from '../../../src/store/appStore';
import type { AppStore, PinnedDoc } from '../../../src/store/types';

let store: AppStore;
beforeEach(() => {
  store = createAppStore();
});

const doc = (fileId: number): PinnedDoc => ({
  fileId,
  filename: `${String.fromCharCode(96 + fileId)}.pdf`,
  extension: 'pdf',
});
const state = () => store.getState();
const tab = (id: string) => state().chatTabs.find((candidate) => candidate.id === id)!;

describe('chat tabs', () => {
  it('reuses an empty last tab, even at the limit, and refuses a sixth', () => {
    const first = state().createChatTab()!;
    state().setChatOpen(false);
    expect(state().createChatTab()).toBe(first);
    expect(state()).toMatchObject({
      chatTabs: [expect.objectContaining({ id: first })],
      chatOpen: true,
    });

    for (let fileId = 1; fileId <= 4; fileId++) state().createChatTab([doc(fileId)]);
    expect(state().chatTabs).toHaveLength(5);
    expect(state().createChatTab([doc(9)])).toBeNull();
    expect(state().chatTabs).toHaveLength(5);
  });

  it.each([
    [[], 'New chat', []],
    [[doc(1)], 'a.pdf', [1]],
    [[doc(1), doc(2), doc(3)], 'a.pdf +2', [1, 2, 3]],
    [[1, 2, 3, 4, 5, 6, 7].map(doc), 'a.pdf +4', [1, 2, 3, 4, 5]],
    [[doc(1), doc(1), doc(2)], 'a.pdf +1', [1, 2]],
  ])('a tab opened with %j files is titled %j and pins %j', (docs, title, pinned) => {
    const id = state().createChatTab(docs)!;
    expect(tab(id)).toMatchObject({ title, isStreaming: false, activeQaId: null, messages: [] });
    expect(tab(id).pinnedDocs.map((pin) => pin.fileId)).toEqual(pinned);
    expect(tab(id).id).toMatch(/^tab-\d+-[0-9a-z]{6}$/);
    expect(state().activeChatTabId).toBe(id);
  });

  it.each([
    ['the shown first of three', 0, 1],
    ['the shown second of three', 1, 0],
    ['the shown third of three', 2, 1],
  ])('closing %s shows its left neighbour or the new first tab', (_, closed, shownAfter) => {
    const ids = [1, 2, 3].map((fileId) => state().createChatTab([doc(fileId)])!);
    state().setActiveChatTab(ids[closed]);
    state().closeChatTab(ids[closed]);
    expect(state().activeChatTabId).toBe(ids[shownAfter]);
  });

  it('keeps the shown tab when another closes, and shows none after the last', () => {
    const [a, b] = [1, 2].map((fileId) => state().createChatTab([doc(fileId)])!);
    state().closeChatTab(a);
    expect(state().activeChatTabId).toBe(b);
    state().closeChatTab('tab-unknown');
    state().closeChatTab(b);
    expect(state()).toMatchObject({ chatTabs: [], activeChatTabId: null });
  });

  it('pins at most five distinct files and unpins by file id', () => {
    const id = state().createChatTab([1, 2, 3, 4].map(doc))!;
    state().pinDocToTab(id, doc(2));
    state().pinDocToTab(id, doc(5));
    state().pinDocToTab(id, doc(6));
    expect(tab(id).pinnedDocs.map((pin) => pin.fileId)).toEqual([1, 2, 3, 4, 5]);
    state().unpinDocFromTab(id, 3);
    expect(tab(id).pinnedDocs.map((pin) => pin.fileId)).toEqual([1, 2, 4, 5]);
  });

  it('cuts titles to 64 characters', () => {
    const id = state().createChatTab()!;
    state().setTabTitle(id, 'x'.repeat(100));
    expect(tab(id).title).toBe('x'.repeat(64));
  });

  it('updates the first answer of a question and leaves unknown tabs alone', () => {
    const id = state().createChatTab()!;
    state().appendChatMessage(id, { id: 'u-qa-1', role: 'user', content: 'why?' });
    state().appendChatMessage(id, {
      id: 'a-qa-1',
      role: 'assistant',
      content: '',
      qaId: 'qa-1',
      status: 'loading',
    });
    state().updateAssistantMessage(id, 'qa-1', { status: 'streaming', content: 'Because' });
    state().updateAssistantMessage(id, 'qa-2', { status: 'done' });
    const before = state().chatTabs;
    state().appendChatMessage('tab-unknown', { id: 'x', role: 'user', content: '' });
    expect(state().chatTabs).toBe(before);
    expect(tab(id).messages[1]).toMatchObject({ status: 'streaming', content: 'Because' });
  });
});
