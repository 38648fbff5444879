import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  kit: {
    // A single-page app embedded in the executable: its one page's shell is written to index.html
    // at build time (src/routes/+page.ts), and the asset server answers every path with it.
    adapter: adapter({
      pages: 'build',
      assets: 'build',
      precompress: false,
      strict: true,
    }),
    // Inline scripts are hashed into the CSP by the asset generator, so keep them predictable.
    output: { bundleStrategy: 'split' },
  },
};

export default config;
