import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../src/bridge';
import { setLanguage } from '../src/i18n';
import { notices } from '../src/notices';
import { checkForUpdate, clickUpdate, update } from '../src/update';
import { cmds, useStandin } from './helpers';

beforeEach(() => {
  update.set({ phase: 'idle', status: null });
  notices.set([]);
});
afterEach(() => setTransport(null));

const AVAILABLE = { available: true, latest: '35.1201', url: 'https://example.invalid/u.dmg', sha256: 'cd'.repeat(32) };

describe('update button', () => {
  it('checks, shows "checking" meanwhile, and stays green when up to date', async () => {
    useStandin({ delays: { check_update: 5 } });
    const pending = clickUpdate();
    expect(update.get().phase).toBe('checking');
    await pending;
    expect(update.get().phase).toBe('idle');
    expect(notices.get()).toMatchObject([{ kind: 'success', title: 'update.upToDate', params: { current: '35.1027' } }]);
  });

  it('the quiet check after start tells nothing when up to date', async () => {
    useStandin();
    await checkForUpdate(true);
    expect(notices.get()).toEqual([]);
  });

  it('turns red when an update is available, then downloads it with its URL and digest', async () => {
    const core = useStandin({ update: AVAILABLE, delays: { run_update: 5 } });
    await clickUpdate();
    expect(update.get().phase).toBe('available');
    const pending = clickUpdate();
    expect(update.get().phase).toBe('downloading');
    await pending;
    expect(core.calls.filter((c) => c.cmd === 'run_update').map((c) => c.args)).toEqual([
      { url: AVAILABLE.url, sha256: AVAILABLE.sha256 },
    ]);
  });

  it.each(['check_update', 'run_update'])('a failing %s shows "Update failed" and changes nothing else', async (failing) => {
    const core = useStandin({ update: AVAILABLE, reject: failing === 'run_update' ? { run_update: 'digest mismatch' } : {} });
    await clickUpdate();
    if (failing === 'check_update') {
      core.handle = () => Promise.reject(new Error('connection refused'));
    }
    const before = update.get();
    await clickUpdate();
    expect(update.get()).toEqual(before);
    expect(notices.get().at(-1)).toMatchObject({
      kind: 'error', title: 'update.failed', text: failing === 'run_update' ? 'digest mismatch' : 'connection refused',
    });
  });

  it('takes an empty "latest" as a check that could not be made, and a click may try again', async () => {
    // The core answers an unreachable or unreadable manifest this way instead of failing.
    const core = useStandin({ update: { available: false, latest: '' } });
    await clickUpdate();
    expect(update.get().phase).toBe('idle');
    expect(notices.get()).toMatchObject([
      { kind: 'error', title: 'update.failed', text: 'the update server could not be reached' },
    ]);
    await clickUpdate();
    expect(cmds(core).filter((c) => c === 'check_update')).toHaveLength(2);
    setLanguage('de');
    try {
      notices.set([]);
      await clickUpdate();
      expect(notices.get()).toMatchObject([{ kind: 'error', title: 'update.failed', text: 'der Update-Server war nicht erreichbar' }]);
    } finally {
      setLanguage('en');
    }
    // The quiet check after start tells nothing of it either.
    notices.set([]);
    await checkForUpdate(true);
    expect(notices.get()).toEqual([]);
    expect(update.get().phase).toBe('idle');
  });

  it('ignores clicks while a check runs', async () => {
    const core = useStandin({ delays: { check_update: 5 } });
    const first = clickUpdate();
    await clickUpdate();
    await first;
    expect(cmds(core).filter((c) => c === 'check_update')).toHaveLength(1);
  });
});
