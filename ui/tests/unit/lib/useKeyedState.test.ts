import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useKeyedState } from '../../../src/lib/useKeyedState';

describe('useKeyedState', () => {
  it('starts again when its key changes, and a setter of the key before changes nothing', () => {
    const { result, rerender } = renderHook(({ file }) => useKeyedState(file, 0), {
      initialProps: { file: 1 },
    });
    act(() => result.current[1]((index) => index + 2));
    expect(result.current[0]).toBe(2);
    const setForFile1 = result.current[1];
    rerender({ file: 2 });
    expect(result.current[0]).toBe(0);
    act(() => setForFile1(5));
    expect(result.current[0]).toBe(0);
    act(() => result.current[1](3));
    expect(result.current[0]).toBe(3);
  });
});
