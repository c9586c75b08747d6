// The time for views that show how long ago or how soon something is: read
// when the view mounts and again every interval.

import { useEffect, useState } from 'react';

export function useNow(interval: number): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), interval);
    return () => clearInterval(timer);
  }, [interval]);
  return now;
}
