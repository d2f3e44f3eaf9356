import { defineConfig } from 'vite';

// No inline script or style in the built document and no module preload polyfill
// (it would be an inline script): the pages run under a strict policy.
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.{js,jsx}'],
    // The first render of a file loads every view module; on a busy machine that alone
    // can take several seconds.
    testTimeout: 20000,
  },
});
