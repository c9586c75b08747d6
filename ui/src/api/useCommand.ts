// How views call the core: one hook per command that a view sends, holding
// whether its newest call is under way, that call's answer and the core's
// text of its failure. A call that a newer one overtook, or that ends after
// the view went away, changes nothing: its late answer is dropped, as the
// store's search drops an overtaken search. Views never call the command
// client themselves; store actions go through `attempt` instead.

import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

/** What `run` resolves with when its call failed or a newer call overtook it. */
export const NO_ANSWER: unique symbol = Symbol('no answer');

export interface CommandOptions<Args extends unknown[], Answer> {
  /** Lead text of the console line for each failed call; without it failures stay quiet. */
  log?: string;
  level?: 'error' | 'warn';
  /** Failures that are part of the work ("task_already_running:…"): not logged. */
  expected?: (error: string) => boolean;
  /** The error notice of a failure that is not the core's text (a thrown Error). */
  fallback?: string;
  /** Runs with the newest call's answer and its arguments. */
  onAnswer?: (answer: Answer, args: Args) => void;
  /** Runs when the newest call fails, with its arguments. */
  onFailure?: (error: string, args: Args) => void;
  /**
   * Arguments sent when the view mounts and again whenever they change
   * (compared by value), which drops the answer of the call before; null
   * sends nothing.
   */
  send?: Args | null;
}

export interface Command<Args extends unknown[], Answer> {
  /** Sends the command; resolves with the answer, or NO_ANSWER. */
  run: (...args: Args) => Promise<Answer | typeof NO_ANSWER>;
  loading: boolean;
  /** The newest answer; kept while a later call is under way. */
  answer: Answer | undefined;
  /** The core's text of the newest call's failure; null once a call starts or succeeds. */
  error: string | null;
}

interface CallState<Answer> {
  loading: boolean;
  answer: Answer | undefined;
  error: string | null;
}

/** The core rejects with a plain text; anything else reads as the fallback, or as itself. */
export function errorText(error: unknown, fallback?: string): string {
  if (typeof error === 'string' && error) return error;
  if (fallback !== undefined) return fallback;
  return error instanceof Error ? error.message : String(error);
}

export function useCommand<Args extends unknown[], Answer>(
  command: (...args: Args) => Promise<Answer>,
  options: CommandOptions<Args, Answer> = {},
): Command<Args, Answer> {
  const [state, setState] = useState<CallState<Answer>>({
    loading: options.send != null,
    answer: undefined,
    error: null,
  });
  const latest = useRef({ command, options });
  useLayoutEffect(() => {
    latest.current = { command, options };
  });
  // The number of the newest call, and whether the view is gone: then no call is current.
  const newest = useRef(0);
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);

  const run = useCallback(async (...args: Args): Promise<Answer | typeof NO_ANSWER> => {
    const ticket = ++newest.current;
    const current = () => ticket === newest.current && !gone.current;
    setState((previous) => ({ ...previous, loading: true, error: null }));
    // The callbacks of the latest render, as they stand when the answer comes.
    const options = () => latest.current.options;
    try {
      const answer = await latest.current.command(...args);
      if (!current()) return NO_ANSWER;
      setState({ loading: false, answer, error: null });
      options().onAnswer?.(answer, args);
      return answer;
    } catch (failure) {
      const { log, level, expected, fallback, onFailure } = options();
      const text = errorText(failure, fallback);
      if (log && !expected?.(text)) console[level ?? 'error'](log, failure);
      if (!current()) return NO_ANSWER;
      setState((previous) => ({ ...previous, loading: false, error: text }));
      onFailure?.(text, args);
      return NO_ANSWER;
    }
  }, []);

  const sendKey = options.send == null ? null : JSON.stringify(options.send);
  useEffect(() => {
    const args = latest.current.options.send;
    if (sendKey === null || !args) return;
    void run(...args);
    return () => {
      newest.current += 1;
      setState((previous) => ({ ...previous, loading: false }));
    };
  }, [run, sendKey]);

  return { run, ...state };
}
