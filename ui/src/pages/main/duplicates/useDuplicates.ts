// The Duplicates view's state, a hook per part: the scan and its groups,
// the groups set aside, a set of ticked keys (copies or groups), and moving
// copies to the bin.

import { useState } from 'react';
import * as core from '../../../api/commands';
import type { DuplicateGroup, TrashReport } from '../../../api/types';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import { backgroundTaskLabels } from '../../../lib/constants';
import { appStore, useAppStore } from '../../pageStore';
import { readExcluded, writeExcluded } from './duplicateGroups';

export const STRENGTHS = { Strict: 0.95, Loose: 0.85 } as const;
export type Strength = keyof typeof STRENGTHS;

const scanAt = (strength: Strength) => core.findAllDuplicates(STRENGTHS[strength]);
const NO_GROUPS: DuplicateGroup[] = [];

/**
 * The newest scan's groups and strength. The view scans once when it opens,
 * unless a background task runs; no scan starts while one does.
 */
export function useDuplicateScan() {
  const task = useAppStore((state) => state.backgroundTask);
  const scanning = task?.key === 'find_duplicates';
  const blockedBy = task && !scanning ? (backgroundTaskLabels[task.key] ?? task.key) : null;
  const [strength, setStrength] = useState<Strength>('Strict');
  const [scanOnOpen] = useState(() => appStore.getState().backgroundTask === null);
  const report = useCommand(scanAt, {
    log: 'Failed to find duplicates:',
    expected: (error) => error.startsWith('task_already_running:'),
    onAnswer: (_report, [chosen]) => setStrength(chosen),
    send: scanOnOpen ? ['Strict'] : null,
  });
  const idle = !scanning && !blockedBy;
  return {
    groups: report.answer?.groups ?? NO_GROUPS,
    scanned: report.answer !== undefined,
    strength,
    scanning,
    blockedBy,
    /** Starts a scan unless a task runs; whether it started. */
    scan(chosen: Strength = strength): boolean {
      if (idle) void report.run(chosen);
      return idle;
    },
  };
}

/** Groups the user set aside, kept across openings. */
export function useExcludedGroups() {
  const [excluded, setExcluded] = useState(readExcluded);
  const change = (keys: string[], how: 'add' | 'delete') => {
    const next = new Set(excluded);
    for (const key of keys) next[how](key);
    setExcluded(next);
    writeExcluded(next);
  };
  return {
    excluded,
    exclude: (keys: string[]) => change(keys, 'add'),
    restore: (keys: string[]) => change(keys, 'delete'),
  };
}

/** A set of ticked keys, changed in place of a copy. */
export function useTicks() {
  const [ticked, setTicked] = useState<Set<string>>(() => new Set());
  return {
    ticked,
    replace: (keys: Iterable<string>) => setTicked(new Set(keys)),
    change: (edit: (next: Set<string>) => void) =>
      setTicked((previous) => {
        const next = new Set(previous);
        edit(next);
        return next;
      }),
    toggle: (key: string) =>
      setTicked((previous) => {
        const next = new Set(previous);
        if (!next.delete(key)) next.add(key);
        return next;
      }),
  };
}

/** Moves copies to the bin; keeps the last outcome until it is cleared. */
export function useTrashCopies(afterTrash: () => void) {
  const [outcome, setOutcome] = useState<TrashReport | null>(null);
  const trash = useCommand(core.trashFiles, { log: 'Failed to trash:' });
  return {
    outcome,
    clearOutcome: () => setOutcome(null),
    /** Whether the core moved them (its report says which it could). */
    async run(paths: string[]): Promise<boolean> {
      const report = await trash.run(paths);
      if (report === NO_ANSWER) return false;
      setOutcome(report);
      afterTrash();
      return true;
    },
  };
}
