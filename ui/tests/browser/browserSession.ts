// One Chromium for a test file and the pages opened in it against the fake
// core: console errors, failed requests and the commands the page sent are
// recorded for the test to check.

import { mkdir } from 'node:fs/promises';
import { resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, inject } from 'vitest';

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
export const artifacts = resolve(import.meta.dirname, '../../test-results');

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

export interface Opened {
  page: Page;
  problems: string[];
  calls: () => Promise<string[]>;
}

export interface OpenOptions {
  storedTheme?: string;
  colorScheme?: 'light' | 'dark';
  /** Script run before the page's own, after the fake core exists. */
  script?: string;
  viewport?: { width: number; height: number };
}

export async function open(path: string, options: OpenOptions = {}) {
  const context = await browser.newContext({
    colorScheme: options.colorScheme ?? 'light',
    viewport: options.viewport ?? { width: 1280, height: 720 },
  });
  await context.addInitScript({ path: inject('fakeCoreScript') });
  if (options.storedTheme) {
    await context.addInitScript(
      `localStorage.setItem('qs:theme', ${JSON.stringify(options.storedTheme)})`,
    );
  }
  if (options.script) await context.addInitScript(options.script);
  // Well inside the test's own limit, so a missing element fails with its name.
  context.setDefaultTimeout(10_000);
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
