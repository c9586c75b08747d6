// Builds the three pages of the desktop program and runs the frontend tests:
// "unit" (stores, helpers and components in jsdom) and "browser" (the built
// pages in Debian's Chromium against the scripted fake core).
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const page = (file: string) => resolve(import.meta.dirname, file);

/**
 * Gives each page's entry script and module preloads an integrity attribute:
 * the SHA-256 of the script as built, the same digest as the hashes of the
 * pages' security policy, so that a module changed after the build is refused
 * instead of run.
 */
function subresourceIntegrity(): Plugin {
  const digestOf = (file: string) =>
    `sha256-${createHash('sha256').update(readFileSync(file)).digest('base64')}`;
  const scriptTag =
    /<(script type="module"[^>]*? src|link rel="modulepreload"[^>]*? href)="([^"]+)"/g;
  return {
    name: 'qs-subresource-integrity',
    apply: 'build',
    enforce: 'post',
    // Once written, so that the digests are of the scripts as they are served.
    writeBundle(options, bundle) {
      const outDir = options.dir ?? 'dist';
      for (const item of Object.values(bundle)) {
        if (item.type !== 'asset' || !item.fileName.endsWith('.html')) continue;
        const file = join(outDir, item.fileName);
        const html = readFileSync(file, 'utf8').replace(
          scriptTag,
          (tag, _start, address: string) => {
            if (!address.startsWith('/'))
              throw new Error(`${item.fileName}: ${address} is not a built script`);
            return `${tag} integrity="${digestOf(join(outDir, address))}"`;
          },
        );
        writeFileSync(file, html);
      }
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), subresourceIntegrity()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The pages' security policy admits no data: addresses.
    assetsInlineLimit: 0,
    rolldownOptions: {
      input: {
        main: page('index.html'),
        search: page('search.html'),
        'tray-popup': page('tray-popup.html'),
      },
      output: {
        // Libraries in one shared module, our shared machinery in another; the
        // PDF renderer stays apart, loaded with the first PDF preview.
        codeSplitting: {
          groups: [
            { name: 'globals', test: /node_modules\/(?!pdfjs-dist\/)/ },
            { name: 'lib', test: /\/src\/(?!pages\/)/ },
          ],
        },
        assetFileNames: (asset) =>
          asset.names.some((name) => name.endsWith('.css'))
            ? 'assets/globals-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: 'unit',
          environment: 'jsdom',
          include: ['tests/unit/**/*.test.{ts,tsx}'],
          setupFiles: ['tests/support/unitSetup.ts'],
          // Generous: the machine is shared with parallel builds.
          testTimeout: 20_000,
          // Away from UTC, so that calendar days and clock times are really local.
          env: { TZ: 'Europe/Berlin' },
        },
      },
      {
        extends: true,
        test: {
          name: 'browser',
          environment: 'node',
          include: ['tests/browser/**/*.test.ts'],
          globalSetup: ['tests/browser/globalSetup.ts'],
          testTimeout: 30_000,
          hookTimeout: 120_000,
        },
      },
    ],
  },
});
