// Builds the three pages of the desktop program and runs the frontend tests:
// "unit" (stores, helpers and components in jsdom) and "browser" (the built
// pages in Debian's Chromium against the scripted fake core).
import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

const page = (file: string) => resolve(import.meta.dirname, file);

export default defineConfig({
  plugins: [react(), tailwindcss()],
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
