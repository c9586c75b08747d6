import { beforeEach, describe, expect, it } from 'vitest';
import type { ChatTurn } from '../../../../../src/api/types';
import { regenerate, sendQuestion } from '../../../../../src/pages/search/chat/conversation';
import {
  matchingSlashCommands,
  slashFilter,
} from '../../../../../src/pages/search/chat/slashCommands';
import { createAppStore } from '../../../../../src/store/appStore';
import { initAnswerEventBus } from '../../../../../src/store/eventBuses';
import type { AppStore } from '../../../../../src/store/types';
import { attachFakeCore, settle } from '../../../../support/attachFakeCore';
import type { FakeCore } from '../../../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

interface Asked {
  qaId: string;
  question: string;
  history: ChatTurn[];
  pinnedFileIds: number[] | null;
}
const asked = () => fake.argsOf('qa_query') as unknown as Asked[];
const tab = (id: string) => store.getState().chatTabs.find((each) => each.id === id)!;

beforeEach(async () => {
  fake = attachFakeCore('search');
  fake.reply('qa_query', () => null);
  fake.reply('suggest_followups', () => ['Next?']);
  store = createAppStore();
  await initAnswerEventBus(store);
});

/** Answers the last question with the text and completes it. */
async function answerWith(text: string) {
  const { qaId } = asked().at(-1)!;
  fake.emit('qa-token', { qa_id: qaId, token: text });
  fake.emit('qa-complete', { qa_id: qaId });
  await settle();
}

describe('asking', () => {
  it('sends the earlier turns that have text, the pins, and retitles a new tab once', async () => {
    const id = store.getState().createChatTab()!;
    const long = 'What does the quarterly budget say about hiring?';
    expect(sendQuestion(store, id, `  ${long} `)).toBe(true);
    expect(tab(id).title).toBe(`${long.slice(0, 40)}…`);
    expect(asked()[0]).toMatchObject({ question: long, history: [], pinnedFileIds: null });
    expect(sendQuestion(store, id, 'again')).toBe(false);
    fake.emit('qa-empty', { qa_id: asked()[0].qaId, message: '' });
    await settle();

    store.getState().pinDocToTab(id, { fileId: 4, filename: 'a.pdf', extension: 'pdf' });
    sendQuestion(store, id, 'Second?');
    await answerWith('Two.');
    sendQuestion(store, id, 'Third?');
    expect(asked()[2]).toMatchObject({
      history: [
        { role: 'user', content: long },
        { role: 'user', content: 'Second?' },
        { role: 'assistant', content: 'Two.' },
      ],
      pinnedFileIds: [4],
    });
    expect(tab(id).title).toBe(`${long.slice(0, 40)}…`);
    expect(sendQuestion(store, id, '   ')).toBe(false);
  });

  it('a refused question ends as an error answer', async () => {
    fake.refuse('qa_query', 'ai_disabled');
    const id = store.getState().createChatTab()!;
    const errors: unknown[] = [];
    const original = console.error;
    console.error = (...args: unknown[]) => errors.push(args);
    sendQuestion(store, id, 'Hi?');
    await settle();
    await settle();
    console.error = original;
    expect(tab(id).messages.at(-1)).toMatchObject({ status: 'error', errorMsg: 'ai_disabled' });
    expect(tab(id).isStreaming).toBe(false);
    expect(errors).toEqual([['qa_query failed:', 'ai_disabled']]);
  });

  it('a streamed answer fills its own tab while another tab is shown', async () => {
    const first = store.getState().createChatTab([{ fileId: 1, filename: 'a', extension: '' }])!;
    sendQuestion(store, first, 'Q1?');
    const { qaId } = asked()[0];
    fake.emit('qa-token', { qa_id: qaId, token: 'Half ' });
    const second = store.getState().createChatTab([{ fileId: 2, filename: 'b', extension: '' }])!;
    expect(store.getState().activeChatTabId).toBe(second);
    fake.emit('qa-token', { qa_id: qaId, token: 'whole.' });
    fake.emit('qa-token', { qa_id: 'qa-stale', token: 'ignored' });
    fake.emit('qa-complete', { qa_id: qaId });
    await settle();
    expect(tab(first).messages.at(-1)).toMatchObject({
      content: 'Half whole.',
      status: 'done',
      followups: ['Next?'],
    });
    expect(tab(first).isStreaming).toBe(false);
    expect(tab(second).messages).toEqual([]);
  });

  it('Regenerate asks the last question again in place of its answer, without follow-ups', async () => {
    const id = store.getState().createChatTab()!;
    sendQuestion(store, id, 'Q1?');
    await answerWith('A1.');
    sendQuestion(store, id, 'Q2?');
    await answerWith('A2.');
    regenerate(store, id);
    const again = asked().at(-1)!;
    expect(again.qaId).toMatch(/^qa-\d+-[0-9a-z]{6}-r$/);
    expect(again).toMatchObject({
      question: 'Q2?',
      history: [
        { role: 'user', content: 'Q1?' },
        { role: 'assistant', content: 'A1.' },
      ],
    });
    await answerWith('A2 again.');
    expect(tab(id).messages.map((message) => message.content)).toEqual([
      'Q1?',
      'A1.',
      'Q2?',
      'A2 again.',
    ]);
    expect(tab(id).messages.at(-1)!.followups).toBeUndefined();
  });
});

describe('slash commands', () => {
  it.each([
    ['/sum', ['summarize']],
    ['/', ['summarize', 'explain', 'code', 'translate', 'timeline', 'facts']],
    ['/zzz', []],
    ['/facts and more', ['facts']],
  ])('%j lists %j', (text, expected) => {
    expect(matchingSlashCommands(slashFilter(text)!).map((command) => command.id)).toEqual(
      expected,
    );
  });

  it('only a leading slash opens the menu', () => {
    expect(slashFilter('a /sum')).toBeNull();
  });
});
