// One page of a PDF at a fixed width, with the query's words highlighted
// from the page's text layer or, on a scanned page, from its OCR boxes. The
// renderer and its worker load from the page's own origin on first use.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { ChevronLeft, ChevronRight } from 'lucide-react';
import * as core from '../../../api/commands';
import { NO_ANSWER, useCommand } from '../../../api/useCommand';
import type { OcrWord } from '../../../api/types';
import { assetUrl } from '../../../bridge';
import {
  ocrRects,
  PAGE_WIDTH_PX,
  pdfQueryWords,
  textLayerRects,
  type PdfTextItem,
} from './pdfHighlights';
import { BRAND, tint } from '../../../lib/color';

type PdfModule = typeof import('pdfjs-dist');
type PdfDocument = Awaited<ReturnType<PdfModule['getDocument']>['promise']>;
type RenderTask = ReturnType<Awaited<ReturnType<PdfDocument['getPage']>>['render']>;

let renderer: Promise<PdfModule> | undefined;

/** The renderer module, its worker addressed as one of the page's own assets. */
function loadRenderer(): Promise<PdfModule> {
  renderer ??= Promise.all([
    import('pdfjs-dist'),
    import('pdfjs-dist/build/pdf.worker.min.mjs?url'),
  ]).then(([pdf, worker]) => {
    pdf.GlobalWorkerOptions.workerSrc = worker.default;
    return pdf;
  });
  return renderer;
}

const FILL = tint(BRAND, 0.3);

interface Props {
  path: string;
  initialPage: number;
  goToPage: number | null;
  query: string;
  fileId: number;
}

export function PdfPageView({ path, initialPage, goToPage, query, fileId }: Props) {
  const pageRef = useRef<HTMLCanvasElement>(null);
  const marksRef = useRef<HTMLCanvasElement>(null);
  const renderRef = useRef<RenderTask | null>(null);
  const ocrRef = useRef<OcrWord[]>([]);
  const [doc, setDoc] = useState<PdfDocument | null>(null);
  const [page, setPage] = useState(1);
  const [pageCount, setPageCount] = useState(0);
  const [loading, setLoading] = useState(true);
  const initialRef = useRef(initialPage);
  useLayoutEffect(() => {
    initialRef.current = initialPage;
  });

  const { run: readOcrWords } = useCommand(core.getOcrWords);
  useEffect(() => {
    ocrRef.current = [];
    void readOcrWords(fileId).then((words) => {
      if (words !== NO_ANSWER && words.length > 0) ocrRef.current = words;
    });
  }, [fileId, readOcrWords]);

  useEffect(() => {
    // A new document starts loading in pdf.js: the one shown goes at once.
    /* eslint-disable react-hooks/set-state-in-effect */
    setLoading(true);
    setDoc(null);
    /* eslint-enable react-hooks/set-state-in-effect */
    const marks = marksRef.current;
    marks?.getContext('2d')?.clearRect(0, 0, marks.width, marks.height);
    let live = true;
    let loadingTask: ReturnType<PdfModule['getDocument']> | null = null;
    loadRenderer()
      .then((pdf) => {
        if (!live) throw new Error('superseded');
        loadingTask = pdf.getDocument({ url: assetUrl(path) });
        return loadingTask.promise;
      })
      .then((document) => {
        if (!live) return;
        setPageCount(document.numPages);
        setPage(Math.max(1, Math.min(initialRef.current, document.numPages)));
        setDoc(document);
      })
      .catch((error) => {
        // A load for a file no longer shown ends quietly.
        if (!live) return;
        console.error('Failed to load PDF:', error);
        setLoading(false);
      });
    return () => {
      live = false;
      void loadingTask?.destroy();
    };
  }, [path, query]);

  // A page asked for by the caller, once the document it belongs to is there.
  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect
    if (doc && goToPage !== null) setPage(Math.max(1, Math.min(goToPage, doc.numPages)));
  }, [goToPage, doc]);

  useEffect(() => {
    if (!doc) return;
    let live = true;
    const draw = async () => {
      renderRef.current?.cancel();
      const marks = marksRef.current;
      const canvas = pageRef.current;
      if (!canvas || !marks) return;
      marks.getContext('2d')?.clearRect(0, 0, marks.width, marks.height);
      const pdfPage = await doc.getPage(page);
      const scale = PAGE_WIDTH_PX / pdfPage.getViewport({ scale: 1 }).width;
      const viewport = pdfPage.getViewport({ scale });
      canvas.width = viewport.width;
      canvas.height = viewport.height;
      const task = pdfPage.render({ canvas, viewport });
      renderRef.current = task;
      await task.promise;
      if (!live) return;
      const words = pdfQueryWords(query);
      marks.width = viewport.width;
      marks.height = viewport.height;
      const context = marks.getContext('2d');
      if (context && words.length > 0) {
        const content = await pdfPage.getTextContent();
        const items = content.items.filter((item) => 'str' in item) as PdfTextItem[];
        let rects = textLayerRects(items, words, scale, viewport.height);
        if (rects.length === 0) rects = ocrRects(ocrRef.current, words, page, viewport);
        context.fillStyle = FILL;
        for (const rect of rects) context.fillRect(rect.x, rect.y, rect.width, rect.height);
      }
      setLoading(false);
    };
    draw().catch((error: { name?: string }) => {
      // A newer drawing took over.
      if (error?.name === 'RenderingCancelledException') return;
      console.error('Failed to render PDF page:', error);
      if (live) setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [doc, page, query]);

  const step = (by: number) => setPage((current) => Math.max(1, Math.min(pageCount, current + by)));
  const navButton = (by: number, label: string, Icon: typeof ChevronLeft) => {
    const inert = by < 0 ? page <= 1 : page >= pageCount;
    return (
      <button
        type="button"
        aria-label={label}
        disabled={inert}
        onClick={() => step(by)}
        style={{
          display: 'inline-flex',
          cursor: inert ? 'default' : 'pointer',
          opacity: inert ? 0.35 : 1,
        }}
      >
        <Icon size={14} />
      </button>
    );
  };

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
      <div
        style={{
          overflow: 'auto',
          maxHeight: 520,
          padding: 8,
          borderRadius: 8,
          background: 'var(--overlay-bg-subtle)',
          textAlign: 'center',
        }}
      >
        {loading && (
          <div style={{ padding: 24, fontSize: 12, color: 'var(--overlay-text-muted)' }}>
            Loading PDF...
          </div>
        )}
        <div
          style={{
            position: 'relative',
            display: loading ? 'none' : 'inline-block',
            maxWidth: '100%',
          }}
        >
          <canvas
            ref={pageRef}
            aria-label={`Page ${page}`}
            style={{ display: 'block', maxWidth: '100%' }}
          />
          <canvas
            ref={marksRef}
            data-testid="pdf-highlights"
            style={{
              position: 'absolute',
              inset: 0,
              width: '100%',
              height: '100%',
              pointerEvents: 'none',
            }}
          />
        </div>
      </div>
      {pageCount > 1 && (
        <div
          style={{
            display: 'flex',
            justifyContent: 'center',
            alignItems: 'center',
            gap: 10,
            fontSize: 11.5,
          }}
        >
          {navButton(-1, 'Previous page', ChevronLeft)}
          <span>
            Page {page} of {pageCount}
          </span>
          {navButton(1, 'Next page', ChevronRight)}
        </div>
      )}
    </div>
  );
}
