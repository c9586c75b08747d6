// Once per browser test run: the built pages (those of the CMake build when
// QS_UI_DIST names them, else a fresh build), the bundled fake core, and a
// static server for the pages on the loopback interface.

import { createReadStream } from 'node:fs';
import { mkdtemp, rm, stat } from 'node:fs/promises';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve } from 'node:path';
import { build } from 'vite';
import type { TestProject } from 'vitest/node';

declare module 'vitest' {
  export interface ProvidedContext {
    pagesUrl: string;
    fakeCoreScript: string;
  }
}

const uiRoot = resolve(import.meta.dirname, '../..');

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

async function buildPages(outDir: string): Promise<string> {
  await build({ root: uiRoot, logLevel: 'warn', build: { outDir, emptyOutDir: true } });
  return outDir;
}

async function bundleFakeCore(outDir: string): Promise<string> {
  await build({
    configFile: false,
    logLevel: 'warn',
    build: {
      outDir,
      emptyOutDir: true,
      minify: false,
      lib: {
        entry: join(uiRoot, 'tests/browser/fakeCoreEntry.ts'),
        formats: ['iife'],
        name: 'QuillstoneFakeCore',
        fileName: () => 'fake-core.js',
      },
    },
  });
  return join(outDir, 'fake-core.js');
}

/**
 * Serves the folder's files; "/" is the main window's page. Nothing outside
 * the folder. The browser's own favicon request gets an empty answer, as the
 * desktop shell's webview never asks for one.
 */
function servePages(root: string): Promise<Server> {
  const server = createServer(async (request, response) => {
    const path = new URL(request.url ?? '/', 'http://localhost').pathname;
    if (path === '/favicon.ico') {
      response.writeHead(204).end();
      return;
    }
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    const found = file.startsWith(root) && (await stat(file).catch(() => null))?.isFile();
    if (!found) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
    });
    createReadStream(file).pipe(response);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

export default async function setup(project: TestProject) {
  const scratch = await mkdtemp(join(tmpdir(), 'quillstone-ui-'));
  const pages = process.env.QS_UI_DIST
    ? resolve(process.env.QS_UI_DIST)
    : await buildPages(join(scratch, 'pages'));
  const fakeCoreScript = await bundleFakeCore(join(scratch, 'fake-core'));
  const server = await servePages(pages);
  project.provide('pagesUrl', `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
  project.provide('fakeCoreScript', fakeCoreScript);
  return async () => {
    await new Promise((closed) => server.close(closed));
    await rm(scratch, { recursive: true, force: true });
  };
}
