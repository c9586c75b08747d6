import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { RotatingStatusPill } from '../../../src/components/RotatingStatusPill';

const pool = ['one…', 'two…', 'three…', 'four…'];

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const pill = () => screen.queryByRole('status');
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe('RotatingStatusPill', () => {
  it('shows nothing while created inactive, and a text once active', () => {
    const { rerender } = render(<RotatingStatusPill pool={pool} active={false} />);
    expect(pill()).toBeNull();
    rerender(<RotatingStatusPill pool={pool} active />);
    expect(pool).toContain(pill()?.textContent);
  });

  it('changes its text every ten seconds while active', () => {
    render(<RotatingStatusPill pool={pool} active />);
    const first = pill()?.textContent;
    advance(9_999);
    expect(pill()?.textContent).toBe(first);
    advance(1);
    expect(pill()?.textContent).not.toBe(first);
  });

  it('fades out and is removed 530 ms after work ends', () => {
    const { rerender } = render(<RotatingStatusPill pool={pool} active />);
    rerender(<RotatingStatusPill pool={pool} active={false} />);
    expect(pill()).toHaveStyle({ opacity: '0' });
    advance(529);
    expect(pill()).not.toBeNull();
    advance(1);
    expect(pill()).toBeNull();
  });

  it('stays when work starts again before the removal', () => {
    const { rerender } = render(<RotatingStatusPill pool={pool} active />);
    rerender(<RotatingStatusPill pool={pool} active={false} />);
    advance(400);
    rerender(<RotatingStatusPill pool={pool} active />);
    advance(1_000);
    expect(pill()).toHaveStyle({ opacity: '1' });
    expect(pool).toContain(pill()?.textContent);
  });
});
