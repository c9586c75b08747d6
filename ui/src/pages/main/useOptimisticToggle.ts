// A switch that shows the user's choice at once and falls back to the core's
// state when the command fails or is not confirmed in time.

import { useCallback, useEffect, useState } from 'react';
import { useCommand } from '../../api/useCommand';

const CONFIRM_WITHIN_MS = 5000;

export function useOptimisticToggle(
  value: boolean,
  onToggle: (next: boolean) => Promise<unknown>,
): [boolean, () => void] {
  const [pending, setPending] = useState<boolean | null>(null);
  // Confirmed: the core's state shows again.
  if (pending !== null && pending === value) setPending(null);
  const shown = pending ?? value;
  const { run } = useCommand(onToggle, {
    log: 'useOptimisticToggle: onToggle failed',
    onFailure: () => setPending(null),
  });

  useEffect(() => {
    if (pending === null || pending === value) return;
    const timer = setTimeout(() => setPending(null), CONFIRM_WITHIN_MS);
    return () => clearTimeout(timer);
  }, [pending, value]);

  const toggle = useCallback(() => {
    const next = !shown;
    setPending(next);
    void run(next);
  }, [shown, run]);

  return [shown, toggle];
}
