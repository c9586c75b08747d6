// The summary of the previewed file: asked for once the selection has
// rested 300 ms. A request that runs long only stops the spinner and is never
// sent twice (the core works on one summary per file and answers it when
// done); an answer cancelled by the core is asked for again only while the
// window has focus, a few times at most.

import { useEffect } from 'react';
import * as core from '../../../api/commands';
import { useKeyedState } from '../../../lib/useKeyedState';

export const SUMMARY_DELAY_MS = 300;
export const SUMMARY_WATCHDOG_MS = 30_000;
export const CANCELLED_RETRY_MS = 1_000;
export const MAX_CANCELLED_RETRIES = 3;

export interface SummaryState {
  summary: string | null;
  generating: boolean;
  error: string | null;
  paused: boolean;
}

const idle: SummaryState = { summary: null, generating: false, error: null, paused: false };

/** Follows one file; `fileId` null asks for nothing. */
export function useSummary(fileId: number | null): SummaryState {
  const [state, setState] = useKeyedState<SummaryState>(fileId, idle);

  useEffect(() => {
    if (fileId === null) return;
    let live = true;
    let retries = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let watchdog: ReturnType<typeof setTimeout> | undefined;
    const update = (changes: Partial<SummaryState>) =>
      live && setState((current) => ({ ...current, ...changes }));

    const request = async () => {
      update({ generating: true });
      watchdog = setTimeout(() => update({ generating: false }), SUMMARY_WATCHDOG_MS);
      try {
        const text = await core.summarizeFile(fileId, false);
        clearTimeout(watchdog);
        update({ generating: false, summary: text.trim() || null });
      } catch (error) {
        clearTimeout(watchdog);
        update({ generating: false });
        const text = String(error);
        if (text === 'cancelled') {
          if (retries < MAX_CANCELLED_RETRIES && document.hasFocus()) {
            retries += 1;
            timer = setTimeout(schedule, CANCELLED_RETRY_MS);
          }
        } else if (text.startsWith('mode_blocked:')) {
          update({ paused: true });
        } else if (text !== 'ai_disabled') {
          update({ error: text });
        }
      }
    };
    const schedule = () => {
      if (live) timer = setTimeout(() => void request(), SUMMARY_DELAY_MS);
    };
    schedule();
    return () => {
      live = false;
      clearTimeout(timer);
      clearTimeout(watchdog);
    };
  }, [fileId, setState]);

  return state;
}
