// The built search overlay in Chromium against the fake core: a query from
// the keyboard to rows on screen, a filter that re-runs it, the context
// menu, and a saved view stored and applied again. Screenshots are kept for
// a person to look at.

import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifacts, open } from './browserSession';

/** The fake core's index: three files, saved views kept in the page. */
const coreScript = `
  const core = window.__QS_FAKE_CORE__;
  const now = Date.now();
  const hit = (file_id, filename, extension, size_bytes, daysAgo, chunk_text, match_type) => ({
    file_id, filename, extension, size_bytes, chunk_text, match_type,
    file_path: '/home/ann/Documents/finance/' + filename,
    chunk_index: 0, relevance: 'high', score: 1 / file_id,
    modified_at: new Date(now - daysAgo * 86400000).toISOString(),
    matching_chunk_count: file_id, source_location: null, matching_locations: [],
  });
  const hits = [
    hit(1, 'Q4 budget proposal.docx', 'docx', 482000, 2, 'The budget for Q4 grows by twelve percent.', 'content'),
    hit(2, 'budget-2024.xlsx', 'xlsx', 91000, 20, 'Budget lines per department and quarter.', 'filename'),
    hit(3, 'team offsite notes.md', 'md', 3100, 40, 'Offsite budget: travel and venue.', 'semantic'),
  ];
  core.reply('search', () => hits);
  core.reply('analyze_query', () => ({ intent: 'document', suggested_extensions: ['pdf'] }));
  core.reply('get_folders', () => [
    { id: 1, path: '/home/ann/Documents', file_count: 1200 },
    { id: 2, path: '/home/ann/Pictures', file_count: 300 },
  ]);
  core.reply('get_extension_counts', () => [
    { extension: 'pdf', count: 420, total_size_bytes: 1 },
    { extension: 'jpg', count: 300, total_size_bytes: 1 },
  ]);
  const views = [];
  core.reply('list_views', () => views);
  core.reply('save_view', ({ name, filtersJson }) => {
    views.push({ id: views.length + 1, name, filters_json: filtersJson, created_at: '2024-05-01' });
    return null;
  });
  core.reply('shell:clipboard_write_text', () => null);
  core.reply('get_file_chunks', ({ fileId }) => [
    { chunk_index: 0, text: 'Budget overview for file ' + fileId, source_location: null },
    { chunk_index: 1, text: 'More budget lines', source_location: null },
  ]);
  core.reply('get_file_metadata', () => ({ metadata: { author: 'Ann' }, indexed_at: '', chunk_count: 2, size_bytes: 1, modified_at: '' }));
  core.reply('summarize_file', () => 'A budget document.');
  core.reply('ensure_llm_loaded', () => null);
  core.reply('get_ocr_words', () => []);
  core.reply('dismiss_overlay', () => null);
`;

const searchCalls = (page: Page) =>
  page.evaluate(() =>
    window.__QS_FAKE_CORE__!.calls.filter((call) => call.cmd === 'search').map((call) => call.args),
  );

const argsOf = (page: Page, cmd: string) =>
  page.evaluate(
    (name) =>
      window.__QS_FAKE_CORE__!.calls.filter((call) => call.cmd === name).map((call) => call.args),
    cmd,
  );

async function openOverlay() {
  const opened = await open('/search.html', {
    script: coreScript,
    viewport: { width: 1520, height: 900 },
  });
  await opened.page.getByRole('textbox', { name: 'Search' }).waitFor();
  return opened;
}

async function searchFor(page: Page, text: string) {
  const field = page.getByRole('textbox', { name: 'Search' });
  await field.fill(text);
  await field.press('Enter');
  await page.getByRole('option', { name: /Q4 budget proposal\.docx/ }).waitFor();
}

describe('search overlay', () => {
  it('runs a typed query on Enter, shows the rows and previews the first', async () => {
    const { page, problems } = await openOverlay();
    const field = page.getByRole('textbox', { name: 'Search' });
    await field.fill('budget');
    // Typing alone searches nothing.
    await page.getByText('to search').waitFor();
    expect(await searchCalls(page)).toEqual([]);
    await field.press('Enter');
    await page.getByText('3 results').waitFor();
    const calls = await searchCalls(page);
    expect(calls.map((args) => (args.filters as { mode: string }).mode)).toEqual([
      'keyword',
      'hybrid',
    ]);
    expect(await argsOf(page, 'analyze_query')).toEqual([{ query: 'budget' }]);
    const preview = page.getByRole('complementary', { name: 'Preview' });
    await expect
      .poll(() => preview.getByRole('heading').textContent())
      .toBe('Q4 budget proposal.docx');
    // ↓ moves the selection, and the preview follows it.
    await field.press('ArrowDown');
    await expect.poll(() => preview.getByRole('heading').textContent()).toBe('budget-2024.xlsx');
    await expect.poll(() => page.locator('mark').first().textContent()).toMatch(/budget/i);
    await page.screenshot({ path: join(artifacts, 'overlay-results.png') });
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('re-runs the search with a chosen file type and shows it as a chip', async () => {
    const { page, problems } = await openOverlay();
    await searchFor(page, 'budget');
    const before = (await searchCalls(page)).length;
    await page.getByRole('button', { name: 'All Files' }).click();
    await page.getByRole('option', { name: /Images/ }).click();
    await page.keyboard.press('Escape');
    await expect.poll(async () => (await searchCalls(page)).length).toBe(before + 2);
    const last = (await searchCalls(page)).at(-1)!;
    expect((last.filters as { fileTypes: string[] }).fileTypes).toEqual([
      'jpg',
      'jpeg',
      'png',
      'gif',
      'bmp',
      'svg',
      'webp',
      'tiff',
      'heic',
    ]);
    await page.getByTitle('Remove .jpg, .jpeg +7').waitFor();
    expect(await page.getByRole('button', { name: /9 types/ }).isVisible()).toBe(true);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('opens the context menu of a row and copies its path', async () => {
    const { page, problems } = await openOverlay();
    await searchFor(page, 'budget');
    await page.getByRole('option', { name: /budget-2024\.xlsx/ }).click({ button: 'right' });
    const menu = page.getByRole('menu', { name: 'Actions for budget-2024.xlsx' });
    await menu.waitFor();
    expect(await menu.getByRole('menuitem').allTextContents()).toEqual([
      'Open',
      'Open Folder',
      'Ask AI about this',
      'Find Similar',
      'Suggest better name…',
      'Copy Path',
      'Copy Snippet',
    ]);
    await page.screenshot({ path: join(artifacts, 'overlay-context-menu.png') });
    await menu.getByRole('menuitem', { name: 'Copy Path' }).click();
    expect(await menu.isVisible()).toBe(false);
    expect(await argsOf(page, 'shell:clipboard_write_text')).toEqual([
      { text: '/home/ann/Documents/finance/budget-2024.xlsx' },
    ]);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('saves the current filters as a view and applies it again', async () => {
    const { page, problems } = await openOverlay();
    await searchFor(page, 'budget');
    await page.getByRole('button', { name: 'More filters' }).click();
    await page.getByRole('button', { name: 'Size' }).click();
    await page.getByRole('button', { name: 'Small (< 1 MB)' }).click();
    await page.getByRole('button', { name: '< 1.0 MB' }).click();
    await page.getByRole('button', { name: 'Save current' }).click();
    await page.getByRole('textbox', { name: 'View name' }).fill('Small files');
    await page.getByRole('textbox', { name: 'View name' }).press('Enter');
    const saved = await argsOf(page, 'save_view');
    expect(saved).toHaveLength(1);
    expect(JSON.parse(saved[0].filtersJson as string)).toMatchObject({ sizeMax: 1048576 });
    const view = page.getByRole('button', { name: 'Small files', exact: true });
    await view.waitFor();
    expect(await view.getAttribute('aria-pressed')).toBe('true');

    await page.getByRole('button', { name: 'Clear all' }).click();
    await page.getByTitle('Remove < 1.0MB').waitFor({ state: 'detached' });
    expect(await view.getAttribute('aria-pressed')).toBe('false');
    await view.click();
    await page.getByTitle('Remove < 1.0MB').waitFor();
    expect(await view.getAttribute('aria-pressed')).toBe('true');
    // The applied view runs the search again with its filters.
    await expect
      .poll(async () => ((await searchCalls(page)).at(-1)!.filters as { sizeMax: number }).sizeMax)
      .toBe(1048576);
    await page.screenshot({ path: join(artifacts, 'overlay-saved-view.png') });
    // The overlay was never dismissed on the way.
    expect(await argsOf(page, 'dismiss_overlay')).toEqual([]);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});
