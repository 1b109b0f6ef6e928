#!/usr/bin/env node
// Runs the page tests: builds the page and the stand-in core into a work
// folder, then drives Debian's Chromium with playwright-core through node's
// test runner. Chromium runs inside a private network namespace (loopback
// only), so nothing of it reaches the machine's own interfaces; the page is
// served from the build by request interception, not by a server.
//
//   node e2e/run.mjs [--out ARTEFACT_DIR] [--work WORK_DIR] [NAME ...]
// NAMEs (such as "state" for state.test.mjs) run only those test files.
// Exit code 77 means skipped (not root, no namespace, no Chromium).
import { spawnSync } from 'node:child_process';
import { mkdirSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inPrivateNetns } from './netns.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && process.argv[i + 1] ? resolve(process.argv[i + 1]) : fallback;
}
const out = option('--out', join(ui, 'test-results', 'artefacts'));
const work = option('--work', join(ui, 'test-results', 'work'));

const chromium = inPrivateNetns('page tests need root');

mkdirSync(out, { recursive: true });
mkdirSync(work, { recursive: true });
const pageDir = join(work, 'page');
const standinDir = join(work, 'standin');

const { build } = await import('vite');
process.chdir(ui);
await build({ root: ui, logLevel: 'warn', build: { outDir: pageDir, emptyOutDir: true } });
process.env.STANDIN_OUT_DIR = standinDir;
await build({ root: ui, configFile: join(ui, 'vite.standin.config.ts'), logLevel: 'warn' });

const named = process.argv.slice(2).filter((a, i, all) => !a.startsWith('--') && !['--out', '--work'].includes(all[i - 1]));
const tests = readdirSync(here)
  .filter((f) => f.endsWith('.test.mjs') && (named.length === 0 || named.includes(f.slice(0, -'.test.mjs'.length))))
  .sort()
  .map((f) => join(here, f));
const r = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...tests], {
  stdio: 'inherit',
  env: {
    ...process.env,
    SURVANE_CHROMIUM: chromium,
    SURVANE_PAGE_DIR: pageDir,
    SURVANE_STANDIN_JS: join(standinDir, 'standin.js'),
    SURVANE_ARTEFACTS: out,
  },
});
process.exit(r.status ?? 1);
