import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { useThrottledValue } from '../../../src/pages/main/home/useProgressHooks';

beforeEach(() => vi.useFakeTimers({ now: 1_000_000 }));
afterEach(() => vi.useRealTimers());

function Probe({ value }: { value: string }) {
  return <span data-testid="shown">{useThrottledValue(value, 900)}</span>;
}

it('lets a value through at most every 900 ms and always delivers the latest', async () => {
  const { rerender } = render(<Probe value="a" />);
  const shown = () => screen.getByTestId('shown').textContent;
  rerender(<Probe value="b" />);
  await act(() => vi.advanceTimersByTimeAsync(300));
  rerender(<Probe value="c" />);
  await act(() => vi.advanceTimersByTimeAsync(300));
  expect(shown()).toBe('a');
  await act(() => vi.advanceTimersByTimeAsync(300));
  expect(shown()).toBe('c');
  await act(() => vi.advanceTimersByTimeAsync(5000));
  rerender(<Probe value="d" />);
  await act(() => vi.advanceTimersByTimeAsync(0));
  expect(shown()).toBe('d');
});
