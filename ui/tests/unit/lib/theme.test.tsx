import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Logo } from '../../../src/components/Logo';
import { applyTheme, getStoredTheme } from '../../../src/lib/theme';

const root = document.documentElement;

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  root.className = '';
});

describe('theme storage', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['blue', 'system'],
    [null, 'system'],
  ])('stored %j reads as %j', (stored, theme) => {
    if (stored !== null) localStorage.setItem('qs:theme', stored);
    expect(getStoredTheme()).toBe(theme);
  });

  it('reads "system" when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(getStoredTheme()).toBe('system');
  });

  it.each([
    ['dark', ['dark']],
    ['light', ['light']],
    ['system', []],
  ])('applying %j leaves the root classes %j and stores it', (theme, classes) => {
    root.classList.add('dark', 'light');
    applyTheme(theme);
    expect([...root.classList]).toEqual(classes);
    expect(localStorage.getItem('qs:theme')).toBe(theme);
  });

  it('still themes the page when storage refuses the write', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    applyTheme('dark');
    expect(root.classList.contains('dark')).toBe(true);
  });
});

describe('Logo', () => {
  it('follows the theme class live', async () => {
    render(<Logo height={18} />);
    const logo = screen.getByAltText('Quillstone');
    expect(logo.getAttribute('src')).toMatch(/logo_lm/);
    await act(async () => applyTheme('dark'));
    expect(logo.getAttribute('src')).toMatch(/logo_dm/);
  });
});
