// The built pages in Debian's Chromium, against the fake core: each loads
// cleanly, shows its frame, and wears the right theme from the first frame.

import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { artifacts, open } from './browserSession';

const bodyBackground = (page: Page) =>
  page.evaluate(() => getComputedStyle(document.body).backgroundColor);

const logoShown = (page: Page) =>
  page.getByAltText('Quillstone').evaluate((image: HTMLImageElement) => ({
    loaded: image.complete && image.naturalWidth > 0,
    dark: image.src.includes('logo_dm'),
  }));

describe('pages', () => {
  it.each([
    [
      '/',
      'Quillstone',
      'main',
      [
        'get_app_mode',
        'get_background_summary_state',
        'get_background_task',
        'get_folders',
        'get_hardware_info',
        'get_index_queue',
        'get_mode_toggle_hotkey',
        'get_model_status',
        'get_performance_profile',
        'get_recent_files',
        'get_settings',
        'get_setup_completed',
        'get_stats',
        'get_summary_interrupt_count',
        'get_update_channel',
        'get_watcher_status',
        'llm_status',
        'shell:app_version',
        'shell:tray_available',
      ],
    ],
    [
      '/search.html',
      'Quillstone Search',
      'search',
      [
        'get_app_mode',
        'get_extension_counts',
        'get_folders',
        'get_performance_profile',
        'get_search_history',
        'get_settings',
      ],
    ],
    [
      '/tray-popup.html',
      'Quillstone Tray',
      'tray-popup',
      ['get_app_mode', 'get_settings', 'shell:app_version'],
    ],
  ])('%s loads as %j without a console error', async (path, title, shot, startupCalls) => {
    const { page, problems, calls } = await open(path);
    expect(await page.title()).toBe(title);
    if (path === '/search.html') {
      // The overlay's card starts with its search field, not the logo.
      expect(await page.getByRole('textbox', { name: 'Search' }).isVisible()).toBe(true);
    } else {
      expect(await logoShown(page)).toEqual({ loaded: true, dark: false });
    }
    expect([...new Set(await calls())].sort()).toEqual(startupCalls);
    await page.screenshot({ path: join(artifacts, `${shot}.png`) });
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it.each(['/search.html', '/tray-popup.html'])(
    '%s keeps its body transparent in every theme',
    async (path) => {
      for (const storedTheme of ['light', 'dark', 'system']) {
        const { page } = await open(path, { storedTheme, colorScheme: 'dark' });
        expect(await bodyBackground(page)).toBe('rgba(0, 0, 0, 0)');
        await page.context().close();
      }
    },
  );
});

describe('theme', () => {
  it('starts the main window in the stored theme before the core answers', async () => {
    const { page } = await open('/', {
      storedTheme: 'dark',
      script: `window.__QS_FAKE_CORE__.reply('get_settings', () => new Promise(() => {}))`,
    });
    expect(await page.evaluate(() => document.documentElement.className)).toBe('dark');
    expect(await bodyBackground(page)).toBe('rgb(15, 17, 23)');
    expect(await logoShown(page)).toMatchObject({ dark: true });
    await page.context().close();
  });

  it('follows the system colour scheme live while the theme is "system"', async () => {
    const { page } = await open('/', {
      storedTheme: 'system',
      colorScheme: 'light',
      script: `window.__QS_FAKE_CORE__.reply('get_settings', () => new Promise(() => {}))`,
    });
    expect(await bodyBackground(page)).toBe('rgb(246, 247, 250)');
    await page.emulateMedia({ colorScheme: 'dark' });
    expect(await bodyBackground(page)).toBe('rgb(15, 17, 23)');
    await expect.poll(async () => (await logoShown(page)).dark).toBe(true);
    await page.context().close();
  });

  it("applies the core's theme once the settings arrive", async () => {
    const { page } = await open('/search.html', {
      storedTheme: 'light',
      script: `window.__QS_FAKE_CORE__.reply('get_settings', () => ({ theme: 'dark', hotkey: 'Ctrl+K' }))`,
    });
    await expect
      .poll(() =>
        page.evaluate(() => [document.documentElement.className, localStorage.getItem('qs:theme')]),
      )
      .toEqual(['dark', 'dark']);
    await page.context().close();
  });
});

const folderRow = (path: string) => ({
  id: path.length,
  path,
  enabled: true,
  priority: 0,
  last_scan: null,
  file_count: 0,
  schedule_interval: null,
  transcribe_audio: false,
  analyze_video: false,
  max_media_minutes: null,
  active_hours_start: null,
  active_hours_end: null,
  indexing_in_progress: false,
  watcher_enabled: true,
  scheduled_at: null,
  fully_indexed_at: null,
});

describe('main window', () => {
  it('adds a folder through the picker and follows its indexing on Home', async () => {
    const { page, problems } = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('shell:dialog_open', () => '/data/photos')
        .reply('add_folder', () => 1)`,
    });
    await page.getByRole('button', { name: 'Index' }).click();
    await page.getByRole('button', { name: 'Add folder' }).click();
    await page
      .getByRole('dialog', { name: 'Index this folder?' })
      .getByText('/data/photos')
      .waitFor();
    await page.getByRole('button', { name: 'Index now' }).click();
    await page.getByText('Folder added — indexing started').waitFor();

    await page.getByRole('button', { name: 'Home' }).click();
    const progress = (files_processed: number) =>
      page.evaluate(
        (done) =>
          window.__QS_FAKE_CORE__!.emit('indexing-progress', {
            stage: 'extracting',
            files_found: 10,
            files_processed: done,
            files_total: 10,
            chunks_created: 0,
            embeddings_created: 0,
            current_file: '/data/photos/a.jpg',
            error: null,
            files_per_second: 1,
            estimated_remaining_secs: 0,
          }),
        files_processed,
      );
    await progress(4);
    const card = page.getByRole('region', { name: 'Indexing files' });
    await expect.poll(() => card.textContent()).toContain('4 / 10 (40%)');
    await progress(8);
    await expect.poll(() => card.textContent()).toContain('8 / 10 (80%)');
    expect(await card.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('80');
    await page.screenshot({ path: join(artifacts, 'main-indexing.png') });
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('reorders the pending queue by dragging a grip handle', async () => {
    const paths = ['/q/a', '/q/b', '/q/c'];
    const { page, calls } = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('get_folders', () => ${JSON.stringify(paths.map(folderRow))})
        .reply('get_index_queue', () => ${JSON.stringify(
          paths.map((path) => ({
            path,
            name: path,
            status: 'pending',
            queued_at_ms: 0,
            scheduled_at_ms: null,
          })),
        )})
        .reply('reorder_index_queue', () => null)`,
    });
    await page.getByRole('button', { name: 'Index' }).click();
    const grips = page.getByLabel('Drag to reorder');
    await expect.poll(() => grips.count()).toBe(3);
    // Let the view's entrance animation finish before measuring the cards.
    await page.waitForTimeout(600);
    const from = (await grips.nth(2).boundingBox())!;
    const to = (await grips.nth(0).boundingBox())!;
    await page.mouse.move(from.x + 5, from.y + 5);
    await page.mouse.down();
    for (let step = 1; step <= 20; step++) {
      await page.mouse.move(from.x + 5, from.y + 5 + ((to.y - from.y - 20) * step) / 20);
      await page.waitForTimeout(30);
    }
    await page.mouse.up();
    await expect.poll(async () => (await calls()).includes('reorder_index_queue')).toBe(true);
    const orders = await page.evaluate(() =>
      window.__QS_FAKE_CORE__!.argsOf('reorder_index_queue').map((args) => args.newOrder),
    );
    // Until the core reports the new queue, the list keeps its order: the
    // first neighbour passed swaps the last two.
    expect(orders[0]).toEqual(['/q/a', '/q/c', '/q/b']);
    for (const order of orders) expect([...(order as string[])].sort()).toEqual(paths);
    await page.context().close();
  });

  it('runs a duplicates scan and trashes the selected copies', async () => {
    const copy = (path: string, modified_at: string) => ({
      path,
      filename: 'report.pdf',
      extension: 'pdf',
      size_bytes: 2048,
      modified_at,
    });
    const report = {
      groups: [
        {
          match_type: 'identical',
          similarity: 1,
          files: [copy('/a/report.pdf', '2026-01-01'), copy('/b/report.pdf', '2026-03-01')],
          count: 2,
          size_bytes: 4096,
          wasted_bytes: 2048,
        },
      ],
      total_groups: 1,
      total_wasted_bytes: 2048,
    };
    const { page, problems } = await open('/', {
      script: `window.__QS_FAKE_CORE__
        .reply('find_all_duplicates', () => (${JSON.stringify(report)}))
        .reply('trash_files', ({ paths }) => ({ trashed: paths.length, failed: 0 }))`,
    });
    await page.getByRole('button', { name: 'Duplicates' }).click();
    await page.getByText('1 group — 2.0 KB wasted').waitFor();
    await page.getByRole('button', { name: /report\.pdf × 2/ }).click();
    await page.getByRole('button', { name: 'Select All Copies' }).click();
    await page.getByRole('button', { name: 'Move to Trash' }).click();
    await page.getByRole('button', { name: 'Confirm' }).click();
    await page.getByText('Moved 1 file to the Trash').waitFor();
    const trashed = await page.evaluate(() => window.__QS_FAKE_CORE__!.argsOf('trash_files'));
    expect(trashed).toEqual([{ paths: ['/a/report.pdf'] }]);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});
