// Hooks that calm fast-changing progress values down for display.

import { useEffect, useRef, useState } from 'react';
import { EtaEstimator } from './progressMath';

/** The value, let through at most once per interval; the latest always arrives. */
export function useThrottledValue<Value>(value: Value, interval: number): Value {
  const [shown, setShown] = useState(value);
  const lastDelivery = useRef(0);
  useEffect(() => {
    const wait = lastDelivery.current + interval - Date.now();
    const deliver = () => {
      lastDelivery.current = Date.now();
      setShown(value);
    };
    if (wait <= 0) {
      deliver();
      return;
    }
    const timer = setTimeout(deliver, wait);
    return () => clearTimeout(timer);
  }, [value, interval]);
  return shown;
}

/** Seconds left by the median time per item, or null while there is too little to go on. */
export function useEtaEstimate(done: number, total: number, paused: boolean, active: boolean) {
  const [estimator] = useState(() => new EtaEstimator(done, total, Date.now()));
  // Each render follows a progress report: its time is the sample.
  // eslint-disable-next-line react-hooks/purity
  return estimator.update(done, total, paused, active, Date.now());
}
