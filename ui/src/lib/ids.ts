// Ids that only need to be unique within one page: a time and six random
// base-36 characters.

export function randomBase36(length = 6): string {
  let text = '';
  while (text.length < length) text += Math.random().toString(36).slice(2);
  return text.slice(0, length);
}

/** "{prefix}{milliseconds}-{six characters}", e.g. "tab-1700000000000-k3j9xq". */
export function timedId(prefix = ''): string {
  return `${prefix}${Date.now()}-${randomBase36()}`;
}
