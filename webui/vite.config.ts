import { availableParallelism } from 'node:os';
import { sveltekit } from '@sveltejs/kit/vite';
import { svelteTesting } from '@testing-library/svelte/vite';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { paletteCss } from './src/lib/theme/palettes';

// The named palettes' style sheet, written at build time from the palette table.
function palettes(): Plugin {
  const id = 'virtual:orvelle-palettes.css';
  const resolved = '\0orvelle-palettes.css';
  return {
    name: 'orvelle-palettes',
    resolveId: (source) => (source === id ? resolved : undefined),
    load: (loaded) => (loaded === resolved ? paletteCss() : undefined),
  };
}

export default defineConfig({
  plugins: [palettes(), sveltekit(), svelteTesting()],
  build: {
    // WebKitGTK 4.1 on Debian 12 is a modern engine; no legacy transpiling needed.
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['./src/vitest-setup.ts'],
    restoreMocks: true,
    // Vitest keeps one processor for its main process, which mostly waits on the workers: on a
    // two-core machine that runs one file at a time and leaves a core idle.
    maxWorkers: Math.max(2, availableParallelism() - 1),
    // A loaded CI machine runs a mounted pane many times slower than a desktop does.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
