import { defineConfig } from 'vite';
import { versionDefine } from './build/version.ts';

// The stand-in core as one classic script, injected by the page tests before
// the page's own scripts run. Never part of the shipped page.
export default defineConfig({
  define: versionDefine(),
  build: {
    outDir: process.env.STANDIN_OUT_DIR ?? 'dist-standin',
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    lib: {
      entry: 'src/testing/standin-entry.ts',
      formats: ['iife'],
      name: 'SurvaneStandin',
      fileName: () => 'standin.js',
    },
  },
});
