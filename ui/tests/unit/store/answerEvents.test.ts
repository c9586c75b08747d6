import { beforeEach, describe, expect, it } from 'vitest';
import { createAppStore } from '../../../src/store/appStore';
import { initAnswerEventBus } from '../../../src/store/eventBuses';
import type { AppStore } from '../../../src/store/types';
import { attachFakeCore, settle } from '../../support/attachFakeCore';
import type { FakeCore } from '../../support/fakeCore';

let fake: FakeCore;
let store: AppStore;

beforeEach(async () => {
  fake = attachFakeCore();
  store = createAppStore();
  await initAnswerEventBus(store);
  await initAnswerEventBus(store); // a second start registers nothing more
});

/** A tab with a question whose answer is streaming, as the chat panel leaves it. */
function askIn(tabId: string, qaId: string, question = 'What is in the report?') {
  const state = store.getState();
  state.appendChatMessage(tabId, { id: `u-${qaId}`, role: 'user', content: question });
  state.appendChatMessage(tabId, {
    id: `a-${qaId}`,
    role: 'assistant',
    content: '',
    qaId,
    citations: [],
    status: 'loading',
  });
  state.setTabStreaming(tabId, true, qaId);
}

const tab = (id: string) => store.getState().chatTabs.find((candidate) => candidate.id === id)!;
const answer = (id: string, qaId: string) =>
  tab(id).messages.find((message) => message.qaId === qaId)!;
const citation = {
  n: 1,
  file_path: '/docs/report.pdf',
  filename: 'report.pdf',
  snippet: 'Revenue grew',
};

describe('answer events', () => {
  it('finish a question in its own tab after the user switched to another', async () => {
    fake.reply('suggest_followups', () => ['And costs?', 'Which year?']);
    const asking = store
      .getState()
      .createChatTab([{ fileId: 3, filename: 'report.pdf', extension: 'pdf' }])!;
    askIn(asking, 'qa-1');
    fake.emit('qa-citations', { qa_id: 'qa-1', citations: [citation] });
    fake.emit('qa-token', { qa_id: 'qa-1', token: 'Revenue ' });

    const other = store.getState().createChatTab()!;
    expect(store.getState().activeChatTabId).toBe(other);
    fake.emit('qa-token', { qa_id: 'qa-1', token: 'grew [1].' });
    fake.emit('qa-complete', { qa_id: 'qa-1' });
    await settle();

    expect(tab(asking)).toMatchObject({ isStreaming: false, activeQaId: null });
    expect(answer(asking, 'qa-1')).toMatchObject({
      content: 'Revenue grew [1].',
      status: 'done',
      citations: [citation],
      followups: ['And costs?', 'Which year?'],
    });
    expect(fake.argsOf('suggest_followups')).toEqual([
      { question: 'What is in the report?', answer: 'Revenue grew [1].' },
    ]);
    expect(tab(other).messages).toEqual([]);
  });

  it.each([
    [
      'qa-empty',
      { message: "I couldn't find relevant info in your files. Try different keywords." },
      {
        status: 'empty',
        content: "I couldn't find relevant info in your files. Try different keywords.",
      },
    ],
    [
      'qa-error',
      { error: 'model failed' },
      { status: 'error', errorMsg: 'model failed', content: 'Partly' },
    ],
    ['qa-cancelled', { partial: 'Partly done' }, { status: 'cancelled', content: 'Partly done' }],
  ])('%s ends the question with its own state', (event, payload, expected) => {
    const id = store.getState().createChatTab()!;
    askIn(id, 'qa-2');
    fake.emit('qa-token', { qa_id: 'qa-2', token: 'Partly' });
    fake.emit(event, { qa_id: 'qa-2', ...payload });
    expect(tab(id)).toMatchObject({ isStreaming: false, activeQaId: null });
    expect(answer(id, 'qa-2')).toMatchObject(expected);
  });

  it('ignore events of questions that no tab is waiting for', () => {
    const id = store.getState().createChatTab()!;
    askIn(id, 'qa-3');
    store.getState().setTabStreaming(id, false, null);
    const before = store.getState().chatTabs;
    fake.emit('qa-token', { qa_id: 'qa-3', token: 'late' });
    fake.emit('qa-complete', { qa_id: 'qa-9' });
    fake.emit('qa-token', null);
    expect(store.getState().chatTabs).toBe(before);
  });

  it.each([
    ['a blank answer', 'qa-4', 'qa-4', '  '],
    ['a regenerated answer, whose question kept its first id', 'qa-5', 'qa-5-r', 'Fresh text'],
  ])('ask no follow-ups for %s', async (_, questionId, answerId, text) => {
    fake.reply('suggest_followups', () => ['Never shown?']);
    const id = store.getState().createChatTab()!;
    const state = store.getState();
    state.appendChatMessage(id, { id: `u-${questionId}`, role: 'user', content: 'Why?' });
    state.appendChatMessage(id, {
      id: `a-${answerId}`,
      role: 'assistant',
      content: '',
      qaId: answerId,
      status: 'loading',
    });
    state.setTabStreaming(id, true, answerId);
    fake.emit('qa-token', { qa_id: answerId, token: text });
    fake.emit('qa-complete', { qa_id: answerId });
    await settle();
    expect(fake.argsOf('suggest_followups')).toEqual([]);
    expect(answer(id, answerId)).toMatchObject({ status: 'done' });
    expect(answer(id, answerId).followups).toBeUndefined();
  });

  it('show no follow-ups when the core has none or fails', async () => {
    const id = store.getState().createChatTab()!;
    for (const [qaId, reply] of [
      ['qa-6', () => []],
      [
        'qa-7',
        () => {
          throw 'ai_disabled';
        },
      ],
    ] as const) {
      fake.reply('suggest_followups', reply);
      askIn(id, qaId);
      fake.emit('qa-token', { qa_id: qaId, token: 'Answer' });
      fake.emit('qa-complete', { qa_id: qaId });
      await settle();
      expect(answer(id, qaId).followups).toBeUndefined();
    }
  });
});
