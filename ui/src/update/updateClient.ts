// The update client shared by the main window and the tray popup: checks the
// shell's updater, reads the release's extra fields from the update manifest,
// installs with progress, restarts, and hands a found update to the main
// window's prompt.

import {
  checkForUpdates,
  downloadAndInstallUpdate,
  relaunch,
  appVersion,
  type AvailableUpdate,
} from '../bridge';
import { getUpdateChannel } from '../api/commands';
import type { UpdateChannel } from '../api/types';

export interface UpdateExtras {
  severity: 'normal' | 'critical';
  notes_short: string;
  notes_long: string;
}

export interface UpdateHandle {
  version: string;
  currentVersion: string;
  body?: string;
}

export interface UpdateCheckResult {
  update: UpdateHandle;
  extras: UpdateExtras;
}

export interface PendingWhatsNew {
  version: string;
  notes_short: string;
  notes_long: string;
  severity: UpdateExtras['severity'];
}

export type ProgressCallback = (downloaded: number, total: number | null) => void;

/**
 * The update endpoint's base address: the build passes the origin that the
 * desktop program's updater and security policy use (QUILLSTONE_UPDATE_ORIGIN),
 * so that the three cannot disagree. Without it (the development server) the
 * manifest is asked of the page's own origin.
 */
const UPDATE_ENDPOINT: string =
  (import.meta as { env?: Record<string, string | undefined> }).env?.VITE_QS_UPDATE_ENDPOINT ?? '';

const PLATFORM = 'linux-x86_64';

export const UPDATE_EVENT = 'quillstone:update-available';
export const PENDING_WHATS_NEW_KEY = 'quillstone:pendingWhatsNew';
/** Carries an update found in another page (the tray popup) to the main window. */
export const HANDED_OVER_KEY = 'quillstone:updateHandedOver';

export function manifestExtrasUrl(channel: UpdateChannel, version: string): string {
  const query = new URLSearchParams({ channel, platform: PLATFORM, version });
  return `${UPDATE_ENDPOINT}/update/manifest.json?${query}`;
}

const text = (value: unknown, fallback: string) =>
  value !== undefined && value !== null ? String(value) : fallback;

/**
 * The manifest's extra fields over the updater's own notes; a manifest that
 * describes another version than the one offered lends nothing.
 */
export function readExtras(manifest: unknown, body: string, offered?: string): UpdateExtras {
  const described = (manifest ?? {}) as Record<string, unknown>;
  const sameRelease = !offered || !described.version || described.version === offered;
  const fields = sameRelease ? described : {};
  return {
    severity: fields.severity === 'critical' ? 'critical' : 'normal',
    notes_short: text(fields.notes_short, body),
    notes_long: text(fields.notes_long, body),
  };
}

const handleOf = (found: AvailableUpdate): UpdateHandle => ({
  version: found.version ?? '',
  currentVersion: found.current_version ?? '',
  ...(found.body ? { body: found.body } : {}),
});

/** The stored channel: "beta" only when the core answers exactly that. */
export const readUpdateChannel = async (): Promise<UpdateChannel> =>
  (await getUpdateChannel()) === 'beta' ? 'beta' : 'stable';

export async function checkForUpdate(
  channel: UpdateChannel = 'stable',
): Promise<UpdateCheckResult | null> {
  const found = await checkForUpdates();
  if (!found) return null;
  const update = handleOf(found);
  const body = update.body ?? '';
  let extras = readExtras(null, body);
  try {
    const answer = await fetch(manifestExtrasUrl(channel, update.currentVersion));
    if (answer.ok) extras = readExtras(await answer.json(), body, update.version);
  } catch (error) {
    console.warn('manifest extras fetch failed:', error);
  }
  return { update, extras };
}

export async function installUpdate(onProgress: ProgressCallback): Promise<void> {
  let downloaded = 0;
  let total: number | null = null;
  await downloadAndInstallUpdate((event) => {
    if (event.event === 'Started') {
      total = event.content_length ?? null;
      onProgress(0, total);
    } else if (event.event === 'Progress') {
      downloaded += event.chunk_length;
      onProgress(downloaded, total);
    } else {
      onProgress(total ?? downloaded, total);
    }
  });
}

export const relaunchApp = () => relaunch();

export const getAppVersion = () => appVersion();

export function announceUpdate(result: UpdateCheckResult): void {
  window.dispatchEvent(new CustomEvent(UPDATE_EVENT, { detail: result }));
}

/** From another page: the main window's prompt takes it through the storage event. */
export function handOverUpdate(result: UpdateCheckResult): void {
  localStorage.setItem(HANDED_OVER_KEY, JSON.stringify({ result, at: Date.now() }));
}

/** Follows updates handed over by other pages; returns the function that stops. */
export function followHandedOverUpdates(take: (result: UpdateCheckResult) => void): () => void {
  const onStorage = (event: StorageEvent) => {
    if (event.key !== HANDED_OVER_KEY || !event.newValue) return;
    try {
      const { result } = JSON.parse(event.newValue) as { result: UpdateCheckResult };
      if (result?.update) take(result);
    } catch (error) {
      console.warn('handed-over update unreadable:', error);
    }
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}
