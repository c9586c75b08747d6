// The "[n]" citations of an answer: hidden from the Markdown parser behind
// private-use characters, then found again in the rendered text.

import type { QaCitation } from '../../../api/types';

const OPEN = '\uE000CITE\uE001';
const CLOSE = '\uE002';
const BRACKETED = /\[(\d+)\]/g;
const MARKER = /\uE000CITE\uE001(\d+)\uE002/g;

/** "[12]" becomes one marker for 12; "[a]" and "[ 1]" stay as they are. */
export const markCitations = (text: string) => text.replace(BRACKETED, `${OPEN}$1${CLOSE}`);

/** Markers back to "[n]", where no chip can stand (code, link text, header cells). */
export const unmarkCitations = (text: string) => text.replace(MARKER, '[$1]');

export type TextPiece = string | { cite: number };

export function splitCitations(text: string): TextPiece[] {
  const pieces: TextPiece[] = [];
  let last = 0;
  for (const match of text.matchAll(MARKER)) {
    if (match.index > last) pieces.push(text.slice(last, match.index));
    pieces.push({ cite: Number(match[1]) });
    last = match.index + match[0].length;
  }
  if (last < text.length) pieces.push(text.slice(last));
  return pieces;
}

/** Number to citation; a later entry with the same number wins. */
export const citationMap = (citations: QaCitation[] = []) =>
  new Map(citations.map((citation) => [citation.n, citation]));

/** What Copy writes: no "[n]", single spaces, no outer white space. */
export const copyableAnswer = (text: string) =>
  text.replace(BRACKETED, '').replace(/ {2,}/g, ' ').trim();

const NO_DIRECT_ANSWER = /^i (don't|dont|do not) (see|find|have)/i;

/** A finished answer that only says the files hold nothing direct, with sources to read. */
export const isNoDirectAnswer = (text: string, citationCount: number) =>
  citationCount > 0 && NO_DIRECT_ANSWER.test(text.trim());
