import { act, renderHook } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { NO_ANSWER, useCommand } from '../../../src/api/useCommand';

/** A command whose calls the test answers one by one, in any order. */
function scripted<Answer>() {
  const calls: {
    args: unknown[];
    resolve: (answer: Answer) => void;
    reject: (error: unknown) => void;
  }[] = [];
  const command = vi.fn(
    (...args: unknown[]) =>
      new Promise<Answer>((resolve, reject) => calls.push({ args, resolve, reject })),
  );
  return { command, calls };
}

afterEach(() => vi.restoreAllMocks());

describe('useCommand', () => {
  it('keeps the newest answer and drops one that a newer call overtook', async () => {
    const { command, calls } = scripted<string>();
    const onAnswer = vi.fn();
    const { result } = renderHook(() => useCommand(command, { onAnswer }));
    let first!: Promise<unknown>;
    let second!: Promise<unknown>;
    act(() => {
      first = result.current.run('a');
      second = result.current.run('b');
    });
    expect(result.current.loading).toBe(true);
    await act(async () => calls[1]!.resolve('answer b'));
    await act(async () => calls[0]!.resolve('answer a'));
    await expect(second).resolves.toBe('answer b');
    await expect(first).resolves.toBe(NO_ANSWER);
    expect(result.current).toMatchObject({ answer: 'answer b', loading: false, error: null });
    expect(onAnswer.mock.calls).toEqual([['answer b', ['b']]]);
  });

  it.each([
    ["the core's text", 'mode_blocked:gaming', undefined, 'mode_blocked:gaming'],
    ['the fallback for anything else', new Error('boom'), "Couldn't save", "Couldn't save"],
    ['the message without a fallback', new Error('boom'), undefined, 'boom'],
  ])(
    'notes a failure as %s and keeps the answer before',
    async (_case, failure, fallback, shown) => {
      const { command, calls } = scripted<string>();
      const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
      const onFailure = vi.fn();
      const { result } = renderHook(() =>
        useCommand(command, { log: 'save failed:', fallback, onFailure }),
      );
      let call!: Promise<unknown>;
      act(() => void (call = result.current.run('x')));
      await act(async () => calls[0]!.resolve('kept'));
      act(() => void (call = result.current.run('y')));
      await act(async () => calls[1]!.reject(failure));
      await expect(call).resolves.toBe(NO_ANSWER);
      expect(result.current).toMatchObject({ answer: 'kept', loading: false, error: shown });
      expect(onFailure).toHaveBeenCalledWith(shown, ['y']);
      expect(logged).toHaveBeenCalledWith('save failed:', failure);
    },
  );

  it('does not log a failure that is part of the work, nor one without a lead text', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const busy = () => Promise.reject('task_already_running:find_duplicates');
    const expected = renderHook(() =>
      useCommand(busy, { log: 'scan failed:', expected: (error) => error.startsWith('task_') }),
    );
    const quiet = renderHook(() => useCommand(busy));
    await act(async () => void (await expected.result.current.run()));
    await act(async () => void (await quiet.result.current.run()));
    expect(logged).not.toHaveBeenCalled();
    expect(quiet.result.current.error).toBe('task_already_running:find_duplicates');
  });

  it('sends on mount and on changed arguments, drops the answer before, and stops on null', async () => {
    const { command, calls } = scripted<string>();
    const { result, rerender } = renderHook(
      ({ send }: { send: [number] | null }) => useCommand(command, { send }),
      { initialProps: { send: [1] as [number] | null } },
    );
    expect(result.current.loading).toBe(true);
    rerender({ send: [1] });
    expect(calls).toHaveLength(1);
    rerender({ send: [2] });
    expect(calls.map((call) => call.args)).toEqual([[1], [2]]);
    await act(async () => calls[0]!.resolve('page 1'));
    expect(result.current.answer).toBeUndefined();
    await act(async () => calls[1]!.resolve('page 2'));
    expect(result.current.answer).toBe('page 2');
    rerender({ send: null });
    expect(calls).toHaveLength(2);
    expect(result.current.loading).toBe(false);
  });

  it('changes nothing once the view is gone', async () => {
    const { command, calls } = scripted<string>();
    const onAnswer = vi.fn();
    const { result, unmount } = renderHook(() => useCommand(command, { onAnswer, send: [] }));
    const run = result.current.run;
    unmount();
    await act(async () => calls[0]!.resolve('late'));
    expect(onAnswer).not.toHaveBeenCalled();
    await act(async () => {
      const late = run();
      calls[1]!.resolve('later');
      await expect(late).resolves.toBe(NO_ANSWER);
    });
  });
});
