// The application's version as the page's build knows it: read from the
// project line of CMakeLists.txt, the one place where it is set (package.json
// keeps a "version" only because npm needs one; nothing reads it).
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const cmakeLists = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'CMakeLists.txt');

/** "major.MMPP" of `project(... VERSION major.minor.patch ...)`: what `app_version` answers. */
export function appVersionText(text: string = readFileSync(cmakeLists, 'utf8')): string {
  const m = /^\s*project\(\s*\S+\s+VERSION\s+(\d+)\.(\d+)\.(\d+)[\s)]/m.exec(text);
  if (!m) throw new Error(`${cmakeLists}: no project(... VERSION major.minor.patch) line`);
  const [, major, minor, patch] = m;
  if (Number(minor) > 99 || Number(patch) > 99) throw new Error(`${cmakeLists}: minor and patch must fit two digits`);
  return `${Number(major)}.${minor.padStart(2, '0')}${patch.padStart(2, '0')}`;
}

/** Vite's `define` entry that gives the page's code the version as __SURVANE_VERSION__. */
export function versionDefine(): Record<string, string> {
  return { __SURVANE_VERSION__: JSON.stringify(appVersionText()) };
}
