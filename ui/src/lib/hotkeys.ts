// Hotkey texts: "Ctrl+Shift+K" as stored (the system key written "Super"),
// "Ctrl + Shift + K" as shown (the system key shown "Win" on Windows, "Super"
// on a Linux desktop).

import { systemKeyName } from './platform';

export interface ParsedHotkey {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  meta: boolean;
  key: string;
}

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'OS']);

const KEY_NAMES: Readonly<Record<string, string>> = {
  ' ': 'Space',
  Spacebar: 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Escape: 'Esc',
};

const MODIFIER_WORDS: Readonly<Record<string, keyof Omit<ParsedHotkey, 'key'>>> = {
  ctrl: 'ctrl',
  control: 'ctrl',
  shift: 'shift',
  alt: 'alt',
  option: 'alt',
  super: 'meta',
  meta: 'meta',
  win: 'meta',
  cmd: 'meta',
  command: 'meta',
};

const isLetter = (text: string) => /^\p{L}$/u.test(text);

/** The stored hotkey text of a key press, or null while only a modifier is down. */
export function hotkeyFromKeyEvent(press: KeyPress): string | null {
  if (MODIFIER_KEYS.has(press.key)) return null;
  const parts: string[] = [];
  if (press.ctrlKey) parts.push('Ctrl');
  if (press.shiftKey) parts.push('Shift');
  if (press.altKey) parts.push('Alt');
  if (press.metaKey) parts.push('Super');
  const renamed = KEY_NAMES[press.key];
  if (renamed) parts.push(renamed);
  else if (isLetter(press.key)) parts.push(press.key.toUpperCase());
  else parts.push(press.key);
  return parts.join('+');
}

/** Null for an empty text, a text without a key, or one with two keys. */
export function parseHotkey(text: string): ParsedHotkey | null {
  const parts = text
    .trim()
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part.length > 0);
  const parsed: ParsedHotkey = { ctrl: false, shift: false, alt: false, meta: false, key: '' };
  for (const part of parts) {
    const modifier = MODIFIER_WORDS[part.toLowerCase()];
    if (modifier) {
      parsed[modifier] = true;
    } else if (parsed.key) {
      return null;
    } else {
      parsed.key = part.length === 1 ? part.toUpperCase() : part;
    }
  }
  return parsed.key ? parsed : null;
}

/** The display parts, one key cap each; an unparsable text stays whole. */
export function hotkeyParts(text: string): string[] {
  const parsed = parseHotkey(text);
  if (!parsed) return [text];
  const parts: string[] = [];
  if (parsed.ctrl) parts.push('Ctrl');
  if (parsed.shift) parts.push('Shift');
  if (parsed.alt) parts.push('Alt');
  if (parsed.meta) parts.push(systemKeyName());
  parts.push(parsed.key);
  return parts;
}

export function formatHotkey(text: string, separator = ' + '): string {
  return parseHotkey(text) ? hotkeyParts(text).join(separator) : text;
}
