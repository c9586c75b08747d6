// The few words that differ between desktops. The pages tell Windows from a
// Linux desktop by the webview's user agent, read when a word is wanted.

export function onWindows(): boolean {
  return typeof navigator !== 'undefined' && /\bWindows\b/.test(navigator.userAgent);
}

/** Where removed files go, in "to …" and "from …" phrases. */
export interface TrashPlace {
  to: string;
  from: string;
}

export function trashPlace(): TrashPlace {
  return onWindows()
    ? { to: 'to Recycle Bin', from: 'from the Recycle Bin' }
    : { to: 'to the Trash', from: 'from the Trash' };
}

/** The system key as key caps show it. */
export function systemKeyName(): string {
  return onWindows() ? 'Win' : 'Super';
}
