// The only door between the pages and the native side. Commands of the core
// and operations of the desktop shell go out through the shell's script
// message handler; replies and broadcast events come back as calls into
// `window.__QS_BRIDGE__`. BRIDGE.md beside this file is the contract that the
// desktop shell implements; tests stand a scripted fake core behind it.

type Handler = (payload: unknown) => void;

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: string) => void;
}

/** What the shell calls in every page. */
export interface PageEndpoint {
  resolve(id: number, value: unknown): void;
  reject(id: number, error: unknown): void;
  event(name: string, payload: unknown): void;
}

interface NativeChannel {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, NativeChannel | undefined> };
    __QS_BRIDGE__?: PageEndpoint;
  }
}

const CHANNEL_NAME = 'quillstone';
const pending = new Map<number, Pending>();
const listeners = new Map<string, Set<Handler>>();
let nextRequestId = 1;

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}

function settle(id: number, outcome: (request: Pending) => void): void {
  const request = pending.get(id);
  if (!request) return;
  pending.delete(id);
  outcome(request);
}

window.__QS_BRIDGE__ = {
  resolve: (id, value) => settle(id, (request) => request.resolve(value ?? null)),
  reject: (id, error) => settle(id, (request) => request.reject(errorText(error))),
  event(name, payload) {
    // A copy, so that a handler removing itself does not skip its neighbour.
    for (const handler of [...(listeners.get(name) ?? [])]) {
      try {
        handler(payload ?? null);
      } catch (error) {
        console.error(`Listener of ${name} failed:`, error);
      }
    }
  },
};

/**
 * Sends a command of the core (snake_case name, camelCase argument record) or
 * an operation of the shell ("shell:" name). Resolves with the decoded answer;
 * rejects with the error text, unchanged.
 */
export function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = window.webkit?.messageHandlers?.[CHANNEL_NAME];
  if (!channel) return Promise.reject(`Cannot call ${command}: the desktop shell is not attached`);
  const id = nextRequestId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
    try {
      channel.postMessage(JSON.stringify({ id, cmd: command, args }));
    } catch (error) {
      settle(id, (request) => request.reject(errorText(error)));
    }
  });
}

/** Follows a broadcast event; resolves to the function that stops following it. */
export function listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const entry = handler as Handler;
  let handlers = listeners.get(event);
  if (!handlers) listeners.set(event, (handlers = new Set()));
  handlers.add(entry);
  return Promise.resolve(() => {
    listeners.get(event)?.delete(entry);
  });
}

const shell = <T>(operation: string, args: Record<string, unknown> = {}) =>
  invoke<T>(`shell:${operation}`, args);

/** Whether a tray shows the program's icon now (a panel may start later). */
export const trayAvailable = () => shell<boolean>('tray_available');

export type WindowLabel = 'main' | 'search' | 'tray-popup';

/** A window of the program: the page's own when no label is given. */
export function windowHandle(label?: WindowLabel) {
  const target = label ? { label } : {};
  return {
    minimize: () => shell<null>('window_minimize', target),
    toggleMaximize: () => shell<null>('window_toggle_maximize', target),
    isMaximized: () => shell<boolean>('window_is_maximized', target),
    hide: () => shell<null>('window_hide', target),
    show: () => shell<null>('window_show', target),
    setFocus: () => shell<null>('window_set_focus', target),
    startDragging: () => shell<null>('window_start_dragging', target),
  };
}

/** A part of the page's window that the page draws, in the page's pixels. */
export interface WindowSurface {
  x: number;
  y: number;
  width: number;
  height: number;
  /** Of its rounded corners. */
  radius: number;
}

/**
 * Shows only these parts of the page's own window, and lets the mouse reach
 * only them; null for the whole window.
 */
export const setWindowShape = (surfaces: WindowSurface[] | null) =>
  shell<null>('window_set_shape', { surfaces });

/** The page has drawn: a window mapped unseen for that (`window-prepare`) goes away. */
export const windowPrepared = () => shell<null>('window_prepared');

/** Focus changes of the page's own window (true when it gains focus). */
export const onWindowFocusChanged = (handler: (focused: boolean) => void) =>
  listen<boolean>('window-focus-changed', handler);

/** The system's file dialog; resolves to the chosen path, or null when cancelled. */
export const pickPath = (options: { directory: boolean; title?: string }) =>
  shell<string | null>('dialog_open', options);

export const appDataDir = () => shell<string>('app_data_dir');

/** Opens a local path or a web, mail or phone address with the system. */
export const openWithSystem = (target: string) => shell<null>('open', { target });

export const writeClipboardText = (text: string) => shell<null>('clipboard_write_text', { text });

export const relaunch = () => shell<null>('restart');

export const appVersion = () => shell<string>('app_version');

export interface AvailableUpdate {
  version: string;
  current_version: string;
  body: string | null;
}

export type UpdateDownloadEvent =
  | { event: 'Started'; content_length: number | null }
  | { event: 'Progress'; chunk_length: number }
  | { event: 'Finished' };

/** Asks the shell's updater; resolves to the offered update, or null when none is newer. */
export const checkForUpdates = () => shell<AvailableUpdate | null>('update_check');

/** Downloads, verifies and installs the update that the last check offered. */
export async function downloadAndInstallUpdate(onEvent: (event: UpdateDownloadEvent) => void) {
  const stop = await listen<UpdateDownloadEvent>('update-download', onEvent);
  try {
    await shell<null>('update_install');
  } finally {
    stop();
  }
}

/** The address under which a page may load a local file (thumbnails, media, PDF pages). */
export const assetUrl = (path: string) => `asset://localhost/${encodeURIComponent(path)}`;
