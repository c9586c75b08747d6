// A generated PDF in the overlay's preview: the page is drawn by the PDF
// renderer with its worker from the page's own origin, and the query's word
// is highlighted where the page's text layer puts it.

import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { artifacts, open } from './browserSession';

/** A one-page PDF (612 × 792 points) with one line of text at (72, 700). */
function onePagePdf(text: string): Buffer {
  const stream = `BT /F1 24 Tf 72 700 Td (${text}) Tj ET`;
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let body = '%PDF-1.4\n';
  const offsets = objects.map((object, index) => {
    const offset = body.length;
    body += `${index + 1} 0 obj\n${object}\nendobj\n`;
    return offset;
  });
  const xref = body.length;
  body += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  body += offsets.map((offset) => `${String(offset).padStart(10, '0')} 00000 n \n`).join('');
  body += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(body, 'latin1');
}

/** Local files come from the shell's asset scheme; here the test serves them over HTTP. */
const coreScript = `
  const originalOpen = XMLHttpRequest.prototype.open;
  XMLHttpRequest.prototype.open = function (method, url, ...rest) {
    const text = String(url);
    const local = text.startsWith('asset://localhost/') ? '/__asset/' + text.slice(18) : text;
    return originalOpen.call(this, method, local, ...rest);
  };
  const core = window.__QS_FAKE_CORE__;
  core.reply('search', () => [{
    file_id: 1, filename: 'review.pdf', extension: 'pdf', file_path: '/docs/review.pdf',
    chunk_text: 'Quarterly budget review', chunk_index: 0, relevance: 'high', score: 1,
    modified_at: '2024-05-01T10:00:00Z', size_bytes: 900, match_type: 'content',
    matching_chunk_count: 1, source_location: '{"type":"page","value":1}', matching_locations: [],
  }]);
  core.reply('analyze_query', () => ({ intent: 'document', suggested_extensions: [] }));
  core.reply('get_file_metadata', () => ({ metadata: { page_count: 1 } }));
  core.reply('get_ocr_words', () => []);
  core.reply('summarize_file', () => 'A budget review.');
  core.reply('ensure_llm_loaded', () => null);
`;

describe('PDF preview', () => {
  it('draws the page and highlights the query word from its text layer', async () => {
    const { page, problems } = await open('/search.html', {
      script: coreScript,
      viewport: { width: 1600, height: 1000 },
    });
    const pdf = onePagePdf('Quarterly budget review');
    const served: string[] = [];
    await page.route('**/__asset/**', (route) => {
      served.push(decodeURIComponent(new URL(route.request().url()).pathname.slice(9)));
      return route.fulfill({ body: pdf, contentType: 'application/pdf' });
    });
    const field = page.getByRole('textbox', { name: 'Search' });
    await field.fill('budget');
    await field.press('Enter');
    const preview = page.getByRole('complementary', { name: 'Preview' });
    await preview.getByLabel('Page 1').waitFor();
    await preview.getByText('Loading PDF...').waitFor({ state: 'detached' });
    expect(served).toContain('/docs/review.pdf');

    // The page is 612 points wide, drawn 660 px wide; the text sits 72 points in, 700 up.
    const scale = 660 / 612;
    const marked = await preview.getByTestId('pdf-highlights').evaluate(
      (canvas: HTMLCanvasElement, points: { inside: number[]; outside: number[] }) => {
        const { data } = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
        const alpha = ([x, y]: number[]) => data[(y * canvas.width + x) * 4 + 3];
        return {
          size: [canvas.width, canvas.height],
          inside: alpha(points.inside),
          outside: alpha(points.outside),
        };
      },
      {
        inside: [Math.round(80 * scale), Math.round((792 - 705) * scale)],
        outside: [Math.round(300 * scale), Math.round(400 * scale)],
      },
    );
    expect(marked.size).toEqual([660, Math.round(792 * scale)]);
    expect(marked.inside).toBeGreaterThan(0);
    expect(marked.outside).toBe(0);
    await page.screenshot({ path: join(artifacts, 'overlay-pdf.png') });
    expect(problems).toEqual([]);
    await page.context().close();
  });
});
