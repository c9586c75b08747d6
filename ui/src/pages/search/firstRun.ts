// The first-run tip: shown on the first three page loads, or until closed.

const SEEN_KEY = 'qs.firstRunSeen';
const OPENS_KEY = 'qs.firstRunOpens';
const SHOWN_LOADS = 3;

/** Counts this page load; true when the tip should show. Call once per load. */
export function countFirstRunOpen(storage: Storage = localStorage): boolean {
  try {
    if (storage.getItem(SEEN_KEY) === '1') return false;
    const opens = (parseInt(storage.getItem(OPENS_KEY) ?? '', 10) || 0) + 1;
    storage.setItem(OPENS_KEY, String(opens));
    if (opens > SHOWN_LOADS) {
      storage.setItem(SEEN_KEY, '1');
      return false;
    }
    return true;
  } catch {
    return false;
  }
}

export function markFirstRunSeen(storage: Storage = localStorage): void {
  try {
    storage.setItem(SEEN_KEY, '1');
  } catch {
    // Without storage the tip simply shows again next load.
  }
}
