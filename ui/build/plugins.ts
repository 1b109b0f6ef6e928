// Vite plugins of the drawers: the static pages (manual, FAQ, history) and
// the Credits list with the licence texts of what the executable links and
// the page bundles, read from the installed packages at build time.
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Plugin } from 'vite';
// The record that the page's virtual module declares (src/drawers/virtual-credits.d.ts).
import type { Credit } from 'virtual:credits';
import { buildPages, contentFiles } from './pages.ts';

const ui = join(dirname(fileURLToPath(import.meta.url)), '..');
const contentDir = join(ui, 'content');

/** Emits user_manual_{lang}.html, survane_faq_{lang}.html and history.html beside index.html. */
export function staticPages(): Plugin {
  return {
    name: 'survane-static-pages',
    buildStart() {
      for (const f of contentFiles(contentDir)) this.addWatchFile(f);
    },
    generateBundle() {
      for (const page of buildPages(contentDir)) {
        this.emitFile({ type: 'asset', fileName: page.fileName, source: page.html });
      }
    },
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        const name = (req.url ?? '').split('?')[0].replace(/^\//, '');
        const page = buildPages(contentDir).find((p) => p.fileName === name);
        if (!page) return next();
        res.setHeader('Content-Type', 'text/html; charset=utf-8');
        res.end(page.html);
      });
    },
  };
}

// What the executable links (Debian's packages) and what the page bundles (npm).
export const CREDIT_SOURCES: readonly Omit<Credit, 'text'>[] = [
  { name: 'Inter', use: 'font', licence: 'SIL Open Font License 1.1', source: 'node_modules/@fontsource-variable/inter/LICENSE' },
  { name: 'Preact', use: 'page', licence: 'MIT', source: 'node_modules/preact/LICENSE' },
  { name: 'GTK 3', use: 'window', licence: 'LGPL-2.1-or-later', source: '/usr/share/doc/libgtk-3-0/copyright' },
  { name: 'WebKitGTK 4.1', use: 'web view', licence: 'LGPL-2.1 / BSD', source: '/usr/share/doc/libwebkit2gtk-4.1-0/copyright' },
  { name: 'PortAudio', use: 'audio output', licence: 'MIT', source: '/usr/share/doc/libportaudio2/copyright' },
  { name: 'OpenSSL', use: 'TLS, SHA-256', licence: 'Apache-2.0', source: '/usr/share/doc/libssl3/copyright' },
  { name: 'libcurl', use: 'SMTP', licence: 'curl', source: '/usr/share/doc/libcurl4/copyright' },
  { name: 'Brotli', use: 'asset compression', licence: 'MIT', source: '/usr/share/doc/libbrotli1/copyright' },
  { name: '{fmt}', use: 'text formatting', licence: 'MIT', source: '/usr/share/doc/libfmt9/copyright' },
  { name: 'JSON for Modern C++', use: 'JSON', licence: 'MIT', source: '/usr/share/doc/nlohmann-json3-dev/copyright' },
];

/** The credits with their licence texts; a text that is not installed fails the build. */
export function readCredits(): Credit[] {
  return CREDIT_SOURCES.map((c) => {
    const path = c.source.startsWith('/') ? c.source : join(ui, c.source);
    if (!existsSync(path)) throw new Error(`credits: the licence text of ${c.name} is missing (${path})`);
    return { ...c, text: readFileSync(path, 'utf8') };
  });
}

/** `virtual:credits` exports the credit list as its default. */
export function credits(): Plugin {
  const id = 'virtual:credits';
  return {
    name: 'survane-credits',
    resolveId: (source) => (source === id ? '\0' + id : undefined),
    load: (source) => (source === '\0' + id ? `export default ${JSON.stringify(readCredits())};` : undefined),
  };
}
