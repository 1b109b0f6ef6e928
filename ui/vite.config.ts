import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import type { Plugin } from 'vite';
// Imports name their files whole, as Node's own loader of the config needs.
import { themesCss } from './src/theme/palette.ts';
import { credits, staticPages } from './build/plugins.ts';
import { versionDefine } from './build/version.ts';

// The theme rules are generated from the palette table into the one style
// sheet, so the first paint already has every theme's variables.
function themeSheet(): Plugin {
  const id = 'virtual:themes.css';
  return {
    name: 'survane-themes',
    resolveId: (source) => (source === id ? '\0' + id : undefined),
    load: (source) => (source === '\0' + id ? themesCss() : undefined),
  };
}

// The font files keep the fixed names under which the executable has always
// carried them; every other asset carries its content hash.
const FIXED_NAMES: Record<string, string> = {
  'inter-latin-wght-normal.woff2': 'assets/inter-latin-wght-normal-Dx4kXJAl.woff2',
  'inter-latin-wght-italic.woff2': 'assets/inter-latin-wght-italic-DpCbqKDY.woff2',
};

// `npm run dev`: the page alone in a browser, against the stand-in core,
// which is injected before the page's own script so that the bridge finds
// it. Never part of the built page.
// Vite's dev server defines `define` entries as globals only once its own
// client has run, after this head-prepended script: the stand-in gets the
// version written into its code instead.
function standinInDev(): Plugin {
  const version = versionDefine();
  return {
    name: 'survane-standin-dev',
    apply: 'serve',
    transform: (code, id) => {
      if (!id.includes('/src/testing/')) return undefined;
      let out = code;
      for (const [name, value] of Object.entries(version)) out = out.replaceAll(name, value);
      return out === code ? undefined : { code: out, map: null };
    },
    transformIndexHtml: () => [
      { tag: 'script', attrs: { type: 'module', src: '/src/testing/standin-entry.ts' }, injectTo: 'head-prepend' },
    ],
  };
}

// The shell serves dist/ from its own scheme; relative URLs keep the page
// independent of the scheme and host it is served under.
export default defineConfig({
  base: './',
  define: versionDefine(),
  plugins: [preact(), themeSheet(), staticPages(), credits(), standinInDev()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    target: 'es2022',
    // WebKitGTK 2.40+ and Chromium 111+ read oklch(); keep the theme colours as written.
    cssTarget: ['safari16.4', 'chrome111'],
    // One bundle by design (no code splitting below): the executable carries
    // it and serves it from memory, so its size costs no download.
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        // One script bundle and one style sheet.
        codeSplitting: false,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: (info) => {
          const name = info.names?.[0] ?? '';
          if (FIXED_NAMES[name]) return FIXED_NAMES[name];
          if (name.endsWith('.css')) return 'assets/index-[hash].css';
          return 'assets/[name]-[hash][extname]';
        },
      },
    },
  },
});
