import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  answerWaitingMessages,
  pickWaitingMessage,
  searchWaitingMessages,
} from '../../../src/lib/waitingMessages';

afterEach(() => vi.restoreAllMocks());

describe('pickWaitingMessage', () => {
  it('never repeats one of the last five picks of a large pool', () => {
    const pool = answerWaitingMessages;
    const picks = Array.from({ length: 400 }, () => pickWaitingMessage(pool));
    picks.forEach((pick, index) => {
      expect(picks.slice(Math.max(0, index - 5), index)).not.toContain(pick);
    });
  });

  it('alternates in a pool of two', () => {
    const pool = ['first…', 'second…'];
    const picks = Array.from({ length: 10 }, () => pickWaitingMessage(pool));
    picks.slice(1).forEach((pick, index) => expect(pick).not.toBe(picks[index]));
  });

  it('gives up after twenty draws that all hit remembered picks', () => {
    const pool = ['a…', 'b…', 'c…'];
    const random = vi.spyOn(Math, 'random').mockReturnValue(0);
    expect(pickWaitingMessage(pool)).toBe('a…');
    random.mockClear();
    expect(pickWaitingMessage(pool)).toBe('a…');
    expect(random).toHaveBeenCalledTimes(20);
  });

  it.each([
    [[], ''],
    [['only…'], 'only…'],
  ])('picks %j from %j', (pool, text) => {
    expect(pickWaitingMessage(pool)).toBe(text);
  });

  it('holds 80 answer and 81 search texts, each ending with an ellipsis', () => {
    expect(answerWaitingMessages).toHaveLength(80);
    expect(searchWaitingMessages).toHaveLength(81);
    expect(
      [...answerWaitingMessages, ...searchWaitingMessages].every((text) => text.endsWith('…')),
    ).toBe(true);
  });
});
