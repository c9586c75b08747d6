// The built pages in Debian's Chromium, against the fake core: each loads
// cleanly, shows its frame, and wears the right theme from the first frame.

import { mkdir } from 'node:fs/promises';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, inject, it } from 'vitest';

const CHROMIUM_FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Screenshots for a person to look at. */
const artifacts = resolve(import.meta.dirname, '../../test-results');

let browser: Browser;

beforeAll(async () => {
  browser = await chromium.launch({
    executablePath: process.env.QS_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
  await mkdir(artifacts, { recursive: true });
});

afterAll(async () => {
  await browser?.close();
});

interface Opened {
  page: Page;
  problems: string[];
  calls: () => Promise<string[]>;
}

interface OpenOptions {
  storedTheme?: string;
  colorScheme?: 'light' | 'dark';
  /** Script run before the page's own, after the fake core exists. */
  script?: string;
}

async function open(path: string, options: OpenOptions = {}) {
  const context = await browser.newContext({ colorScheme: options.colorScheme ?? 'light' });
  await context.addInitScript({ path: inject('fakeCoreScript') });
  if (options.storedTheme) {
    await context.addInitScript(
      `localStorage.setItem('qs:theme', ${JSON.stringify(options.storedTheme)})`,
    );
  }
  if (options.script) await context.addInitScript(options.script);
  const page = await context.newPage();
  const problems: string[] = [];
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(message.text());
  });
  page.on('pageerror', (error) => problems.push(error.message));
  page.on('requestfailed', (request) =>
    problems.push(`${request.url()}: ${request.failure()?.errorText}`),
  );
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`${response.url()}: ${response.status()}`);
  });
  await page.goto(inject('pagesUrl') + path, { waitUntil: 'networkidle' });
  const calls = () => page.evaluate(() => window.__QS_FAKE_CORE__!.calls.map((call) => call.cmd));
  return { page, problems, calls } satisfies Opened;
}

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
        'get_performance_profile',
        'get_recent_files',
        'get_settings',
        'get_setup_completed',
        'get_stats',
        'get_summary_interrupt_count',
        'get_watcher_status',
        'llm_status',
        'shell:app_version',
      ],
    ],
    [
      '/search.html',
      'Quillstone Search',
      'search',
      ['get_app_mode', 'get_performance_profile', 'get_search_history', 'get_settings'],
    ],
    ['/tray-popup.html', 'Quillstone Tray', 'tray-popup', []],
  ])('%s loads as %j without a console error', async (path, title, shot, startupCalls) => {
    const { page, problems, calls } = await open(path);
    expect(await page.title()).toBe(title);
    expect(await logoShown(page)).toEqual({ loaded: true, dark: false });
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
