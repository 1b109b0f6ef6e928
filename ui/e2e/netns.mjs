// Chromium runs only inside a private network namespace (loopback only), so
// nothing of it reaches the machine's own interfaces. A script calls
// inPrivateNetns first: as root it runs itself again under `unshare --net`
// and ends with that run's status; otherwise it skips with code 77.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';

export const SKIP = 77;

export function skip(why) {
  console.log(`SKIPPED: ${why}`);
  process.exit(SKIP);
}

export function findOnPath(name) {
  for (const dir of (process.env.PATH ?? '').split(':')) {
    const p = join(dir, name);
    if (dir && existsSync(p)) return p;
  }
  return null;
}

// `who` names the script and its need in the message of a skip for want
// of root ("page tests need root"). Returns only inside the namespace, with
// Chromium's path (a setting, or on PATH).
export function inPrivateNetns(who) {
  if (process.env.SURVANE_UI_NETNS !== '1') {
    if (process.getuid?.() !== 0) skip(`${who} to run Chromium in a private network namespace`);
    const unshare = findOnPath('unshare');
    if (!unshare) skip('unshare(1) not found: no private network namespace for Chromium');
    const r = spawnSync(unshare, ['--net', '--', process.execPath, ...process.argv.slice(1)], {
      stdio: 'inherit',
      env: { ...process.env, SURVANE_UI_NETNS: '1' },
    });
    if (r.error) skip(`cannot create a network namespace: ${r.error.message}`);
    process.exit(r.status ?? 1);
  }
  const chromium = process.env.SURVANE_CHROMIUM ?? findOnPath('chromium');
  if (!chromium) skip('chromium not found on PATH (scripts/packages/ui.apt installs it)');
  return chromium;
}
