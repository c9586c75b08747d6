// The chat panel on the page's own store, loaded afresh for each test.

import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { attachFakeCore } from '../../../../support/attachFakeCore';

beforeAll(() => import('../../../../../src/pages/search/chat/ChatPanel'), 120_000);

let fake: ReturnType<typeof attachFakeCore>;
beforeEach(() => {
  fake = attachFakeCore('search')
    .reply('qa_query', () => null)
    .reply('cancel_active_llm_work', () => null);
});

async function loadPanel() {
  vi.resetModules();
  const { ChatPanel } = await import('../../../../../src/pages/search/chat/ChatPanel');
  const { appStore } = await import('../../../../../src/pages/pageStore');
  render(<ChatPanel onClose={() => undefined} />);
  return appStore;
}

const dropOf = (doc: object | string) => {
  const text = typeof doc === 'string' ? doc : JSON.stringify(doc);
  return {
    dataTransfer: {
      types: ['application/x-qs-result', 'text/plain'],
      getData: (type: string) => (type === 'application/x-qs-result' ? text : ''),
    },
  };
};

describe('ChatPanel', () => {
  it('offers Stop while an answer streams, which cancels it in the core', async () => {
    await loadPanel();
    const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    box.value = 'What is in the budget?';
    fireEvent.input(box);
    fireEvent.keyDown(box, { key: 'Enter' });
    await act(() => Promise.resolve());
    expect(screen.queryByRole('button', { name: 'Send' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(fake.argsOf('cancel_active_llm_work')).toHaveLength(1);
  });

  it('starts an empty chat, and a dropped result opens a chat pinned to it', async () => {
    const store = await loadPanel();
    expect(store.getState().chatTabs.map((tab) => tab.title)).toEqual(['New chat']);
    const panel = screen.getByRole('tablist', { name: 'Chats' }).parentElement!.parentElement!;
    act(() => {
      fireEvent.drop(panel, dropOf({ fileId: 4, filename: 'plan.md', extension: 'md' }));
    });
    expect(store.getState().chatTabs.map((tab) => tab.title)).toEqual(['New chat', 'plan.md']);
    expect(screen.getByText('Pinned · 1/5')).toBeInTheDocument();
  });

  it('with five tabs a drop pins into the active one, once per file; bad payloads do nothing', async () => {
    const store = await loadPanel();
    const panel = screen.getByRole('tablist', { name: 'Chats' }).parentElement!.parentElement!;
    act(() => {
      for (let id = 1; id <= 4; id++) {
        store.getState().createChatTab([{ fileId: id, filename: `f${id}`, extension: '' }]);
      }
    });
    const drop = (payload: object | string) =>
      act(() => void fireEvent.drop(panel, dropOf(payload)));
    drop({ fileId: 9, filename: 'new.pdf', extension: 'pdf' });
    drop({ fileId: 9, filename: 'new.pdf', extension: 'pdf' });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    drop('{not json');
    expect(warn).toHaveBeenCalledWith('invalid drop payload:', expect.anything());
    warn.mockRestore();
    const { chatTabs, activeChatTabId } = store.getState();
    expect(chatTabs).toHaveLength(5);
    expect(
      chatTabs.find((tab) => tab.id === activeChatTabId)!.pinnedDocs.map((doc) => doc.fileId),
    ).toEqual([4, 9]);
  });

  it('sends on Enter, keeps Shift+Enter as a line break, and a slash command needing input waits', async () => {
    const store = await loadPanel();
    const box = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
    box.value = '/trans';
    fireEvent.input(box);
    expect(screen.getByRole('listbox', { name: 'Slash commands' })).toBeInTheDocument();
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(box.value).toBe('Translate the most recent answer to [language].');
    expect(store.getState().chatTabs[0].messages).toEqual([]);
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
    expect(store.getState().chatTabs[0].messages).toEqual([]);
    fireEvent.keyDown(box, { key: 'Enter' });
    expect(store.getState().chatTabs[0].messages.map((message) => message.role)).toEqual([
      'user',
      'assistant',
    ]);
    expect(box.value).toBe('');
  });
});
