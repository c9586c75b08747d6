// A switch that shows the user's choice at once and falls back to the core's
// state when the command fails or is not confirmed in time.

import { useCallback, useEffect, useState } from 'react';

const CONFIRM_WITHIN_MS = 5000;

export function useOptimisticToggle(
  value: boolean,
  onToggle: (next: boolean) => unknown,
): [boolean, () => void] {
  const [pending, setPending] = useState<boolean | null>(null);
  const shown = pending ?? value;

  useEffect(() => {
    if (pending === null) return;
    if (pending === value) {
      setPending(null);
      return;
    }
    const timer = setTimeout(() => setPending(null), CONFIRM_WITHIN_MS);
    return () => clearTimeout(timer);
  }, [pending, value]);

  const toggle = useCallback(() => {
    const next = !shown;
    setPending(next);
    Promise.resolve()
      .then(() => onToggle(next))
      .catch((error) => {
        console.error('useOptimisticToggle: onToggle failed', error);
        setPending(null);
      });
  }, [shown, onToggle]);

  return [shown, toggle];
}
