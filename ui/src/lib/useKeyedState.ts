// State that belongs to one key (a file, a list, a bound) and starts again
// from its initial value when the key changes, in the same render: the
// highlighted row of a new list, the match shown of a new file. The setter
// stays the same while the key does; one kept from an earlier key changes
// nothing that is shown.

import { useCallback, useState } from 'react';

type Update<Value> = Value | ((current: Value) => Value);
type Key = string | number | boolean | null;

export function useKeyedState<Value>(
  key: Key,
  initial: Value | (() => Value),
): [Value, (update: Update<Value>) => void] {
  const start = () => (initial instanceof Function ? initial() : initial);
  const [held, setHeld] = useState(() => ({ key, value: start() }));
  if (held.key !== key) setHeld({ key, value: start() });
  const set = useCallback(
    (update: Update<Value>) =>
      setHeld((current) => ({
        key,
        value: update instanceof Function ? update(current.value) : update,
      })),
    [key],
  );
  return [held.key === key ? held.value : start(), set];
}
