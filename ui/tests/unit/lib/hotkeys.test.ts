import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  formatHotkey,
  hotkeyFromKeyEvent,
  hotkeyParts,
  parseHotkey,
} from '../../../src/lib/hotkeys';

describe('parseHotkey', () => {
  it.each([
    ['ctrl + shift + k', { ctrl: true, shift: true, alt: false, meta: false, key: 'K' }],
    ['cmd+option+p', { ctrl: false, shift: false, alt: true, meta: true, key: 'P' }],
    ['Control+Win+F12', { ctrl: true, shift: false, alt: false, meta: true, key: 'F12' }],
    ['  Super + Space ', { ctrl: false, shift: false, alt: false, meta: true, key: 'Space' }],
    ['/', { ctrl: false, shift: false, alt: false, meta: false, key: '/' }],
  ])('reads %j', (text, parsed) => {
    expect(parseHotkey(text)).toEqual(parsed);
  });

  it.each(['', '   ', 'Ctrl+A+B', 'Ctrl+Shift', 'Ctrl++'])('refuses %j', (text) => {
    expect(parseHotkey(text)).toBeNull();
  });
});

describe('display of hotkeys', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['ctrl + shift + k', 'Ctrl + Shift + K', ['Ctrl', 'Shift', 'K']],
    ['Super+Space', 'Super + Space', ['Super', 'Space']],
    ['win+ctrl+F1', 'Ctrl + Super + F1', ['Ctrl', 'Super', 'F1']],
    ['alt+ctrl+x', 'Ctrl + Alt + X', ['Ctrl', 'Alt', 'X']],
    ['Ctrl+A+B', 'Ctrl+A+B', ['Ctrl+A+B']],
  ])('%j shows as %j on a Linux desktop', (text, shown, parts) => {
    expect(formatHotkey(text)).toBe(shown);
    expect(hotkeyParts(text)).toEqual(parts);
  });

  it('names the system key Win on Windows', () => {
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0',
    );
    expect(formatHotkey('Super+Space')).toBe('Win + Space');
    expect(hotkeyParts('Ctrl+Super+K')).toEqual(['Ctrl', 'Win', 'K']);
  });

  it('joins with the given separator', () => {
    expect(formatHotkey('Ctrl+K', '+')).toBe('Ctrl+K');
  });
});

describe('hotkeyFromKeyEvent', () => {
  const press = (
    key: string,
    held: Partial<Record<'ctrl' | 'shift' | 'alt' | 'meta', boolean>> = {},
  ) => ({
    key,
    ctrlKey: !!held.ctrl,
    shiftKey: !!held.shift,
    altKey: !!held.alt,
    metaKey: !!held.meta,
  });

  it.each([
    [press('Shift', { shift: true }), null],
    [press('Control', { ctrl: true }), null],
    [press(' ', { ctrl: true }), 'Ctrl+Space'],
    [press('F4', { alt: true }), 'Alt+F4'],
    [press('/', { ctrl: true }), 'Ctrl+/'],
    [press('k', { ctrl: true, shift: true, alt: true, meta: true }), 'Ctrl+Shift+Alt+Super+K'],
    [press('ArrowUp', { meta: true }), 'Super+Up'],
    [press('Escape'), 'Esc'],
    [press('PageDown', { ctrl: true }), 'Ctrl+PageDown'],
  ])('%j gives %j', (event, text) => {
    expect(hotkeyFromKeyEvent(event)).toBe(text);
  });

  it('captures a text that parses back to the same keys', () => {
    const captured = hotkeyFromKeyEvent(press('j', { ctrl: true, meta: true }))!;
    expect(formatHotkey(captured)).toBe('Ctrl + Super + J');
  });
});
