// Where the query's words sit on a drawn PDF page: rectangles from the
// page's text layer, or from the OCR word boxes of a scanned page.

import { wordsPattern } from '../results';
import type { OcrWord } from '../../../api/types';

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface PdfTextItem {
  str: string;
  transform: number[];
  width: number;
}

/** Every page is drawn this wide, whatever its own size. */
export const PAGE_WIDTH_PX = 660;

/** Query words of two letters and more: a page marks short terms the text views skip. */
export const pdfQueryWords = (query: string) =>
  query
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word.length >= 2);

// Whole words only: "the" does not mark an item that reads "their".
const holds = (text: string, words: string[]) =>
  words.length > 0 && wordsPattern(words, true, 'iu').test(text);

/** Text items in PDF space (origin bottom left) to boxes on the drawn page (origin top left). */
export function textLayerRects(
  items: PdfTextItem[],
  words: string[],
  scale: number,
  viewportHeight: number,
): Rect[] {
  if (words.length === 0) return [];
  return items
    .filter((item) => holds(item.str, words))
    .map((item) => {
      const [, , , d, e, f] = item.transform;
      const height = Math.abs(d) * scale;
      return {
        x: e * scale,
        y: viewportHeight - f * scale - height,
        width: item.width * scale,
        height: height + 2,
      };
    });
}

/** OCR boxes (fractions of the page) of page `pageNumber` (from 1) on the drawn page. */
export function ocrRects(
  words: OcrWord[],
  queryTerms: string[],
  pageNumber: number,
  viewport: { width: number; height: number },
): Rect[] {
  if (queryTerms.length === 0) return [];
  return words
    .filter((word) => word.page === pageNumber - 1 && holds(word.text, queryTerms))
    .map((word) => ({
      x: word.x * viewport.width,
      y: word.y * viewport.height,
      width: word.width * viewport.width,
      height: word.height * viewport.height,
    }));
}
