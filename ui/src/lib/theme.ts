// The page theme: a class on the root element ("dark", "light", or none to
// follow the system) that the style sheet's variables read, remembered under
// `qs:theme` so that every page starts in the right colours.

import { useSyncExternalStore } from 'react';
import type { ThemeChoice } from '../api/types';

const STORAGE_KEY = 'qs:theme';

export function applyTheme(theme: string): void {
  const root = document.documentElement;
  root.classList.remove('dark', 'light');
  if (theme === 'dark' || theme === 'light') root.classList.add(theme);
  try {
    localStorage.setItem(STORAGE_KEY, theme);
  } catch {
    // Storage may be unavailable; the class alone still themes this page.
  }
}

export function getStoredTheme(): ThemeChoice {
  try {
    const stored = localStorage.getItem(STORAGE_KEY);
    if (stored === 'light' || stored === 'dark' || stored === 'system') return stored;
  } catch {
    // Unreadable storage reads as "system".
  }
  return 'system';
}

const DARK_QUERY = '(prefers-color-scheme: dark)';

function isDarkNow(): boolean {
  const classes = document.documentElement.classList;
  if (classes.contains('dark')) return true;
  if (classes.contains('light')) return false;
  return window.matchMedia?.(DARK_QUERY).matches ?? false;
}

function subscribeToThemeChanges(onChange: () => void): () => void {
  const observer = new MutationObserver(onChange);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
  const media = window.matchMedia?.(DARK_QUERY);
  media?.addEventListener('change', onChange);
  return () => {
    observer.disconnect();
    media?.removeEventListener('change', onChange);
  };
}

/** Whether the page currently shows the dark theme, following class and system live. */
export function useIsDarkTheme(): boolean {
  return useSyncExternalStore(subscribeToThemeChanges, isDarkNow);
}
