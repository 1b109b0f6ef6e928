import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setTransport } from '../src/bridge';
import * as data from '../src/data';
import { language } from '../src/i18n';
import { notices } from '../src/notices';
import { settings } from '../src/settings';
import {
  resetStartup, runStartup, SHOW_ATTEMPTS, SHOW_DEADLINE_MS, SHOW_RETRY_MS, SPLASH_MAX_MS, startupProgress,
} from '../src/startup';
import { cmds, useStandin } from './helpers';

const DUTIES = [
  'load_settings', 'set_reannounce_timeout', 'list_nics', 'start_ip_discovery', 'start_clock_discovery',
  'start_device_discovery', 'mdns_available', 'probe_local_network', 'show_main_window',
];

let unsubscribe: (() => void) | undefined;
beforeEach(() => {
  resetStartup();
  notices.set([]);
  data.streams.set([]);
  data.clocks.set([]);
  data.clockErrors.set([]);
  data.devices.set([]);
  data.duplicates.set([]);
  data.mdnsAvailable.set(true);
});
afterEach(() => {
  unsubscribe?.();
  setTransport(null);
  vi.useRealTimers();
});

describe('start-up duties', () => {
  it('run in order, on every interface, with the saved timeout and language', async () => {
    const core = useStandin({ settings: { reannounceMinutes: 2, language: 'fr', other: [1] } });
    await runStartup();
    expect(cmds(core).slice(0, DUTIES.length)).toEqual(DUTIES);
    const args = (c: string) => core.calls.filter((x) => x.cmd === c).map((x) => x.args);
    expect(args('set_reannounce_timeout')).toEqual([{ secs: 120 }]);
    for (const c of ['start_ip_discovery', 'start_clock_discovery', 'start_device_discovery']) {
      expect(args(c)).toEqual([{ interfaces: ['eth0', 'eth1'] }]);
    }
    expect(language.get()).toBe('fr');
    expect(document.documentElement.lang).toBe('fr');
    expect(settings.get()).toEqual({ reannounceMinutes: 2, language: 'fr', other: [1] });
    expect(core.state.shown).toBe(1);
    // Then the lists fill the views.
    expect(data.streams.get().map((s) => s.protocol).sort()).toEqual(['aes67', 'aes67', 'dante', 'livewire', 'ravenna']);
    expect(data.clocks.get()).toHaveLength(2);
    expect(notices.get()).toEqual([]);
    expect(startupProgress.get()).toEqual({ done: 7, total: 7, finished: true });
  });

  it('let the splash go soon after the window is shown even when the lists are slow', async () => {
    vi.useFakeTimers();
    startupProgress.set({ done: 0, total: 7, finished: false });
    const core = useStandin({ delays: { list_devices: 60000 } });
    void runStartup();
    await vi.advanceTimersByTimeAsync(50);
    expect(core.state.shown).toBe(1);
    expect(startupProgress.get().finished).toBe(false);
    await vi.advanceTimersByTimeAsync(SPLASH_MAX_MS);
    expect(startupProgress.get().finished).toBe(true);
  });

  it.each<[string, unknown, number]>([
    ['nothing saved', {}, 300],
    ['the first start (null)', null, 300],
    ['not an object', [1, 2], 300],
    ['10 minutes', { reannounceMinutes: 10 }, 600],
    ['out of range', { reannounceMinutes: 99 }, 600],
    ['not a number', { reannounceMinutes: '7' }, 300],
  ])('send the re-announce timeout for %s', async (_, doc, secs) => {
    const core = useStandin({ settings: doc });
    await runStartup();
    expect(core.calls.find((c) => c.cmd === 'set_reannounce_timeout')!.args).toEqual({ secs });
  });

  it('go on after every rejection, with a notice for each, and still show the window', async () => {
    const reject = Object.fromEntries(
      DUTIES.filter((c) => c !== 'show_main_window').map((c) => [c, `Command ${c} not found`]),
    );
    const core = useStandin({ reject });
    const shown: string[] = [];
    const off = notices.subscribe((list) => list.forEach((n) => shown.includes(n.text) || shown.push(n.text)));
    await runStartup();
    off();
    // Without an interface list, discovery starts on none rather than not at all.
    expect(cmds(core).slice(0, DUTIES.length)).toEqual(DUTIES);
    expect(core.calls.find((c) => c.cmd === 'start_ip_discovery')!.args).toEqual({ interfaces: [] });
    expect(core.state.shown).toBe(1);
    for (const c of Object.keys(reject)) expect(shown).toContain(`Command ${c} not found`);
    expect(notices.get().every((n) => n.kind === 'error')).toBe(true);
    // mdns_available failing is not the same as "port 5353 is taken".
    expect(data.mdnsAvailable.get()).toBe(true);
  });

  it('keep the clock listeners refused their ports, as "clocks:errors" last said', async () => {
    const core = useStandin();
    await runStartup();
    const refused = [{ label: 'PTP', group: '224.0.1.129', port: 319, nic: 'eth0', error: 'Permission denied (os error 13)' }];
    // [payload, what the page keeps]
    const cases: [unknown, unknown[]][] = [[refused, refused], [[], []], [refused, refused], ['garbage', []]];
    for (const [payload, want] of cases) {
      core.emit('clocks:errors', payload);
      expect(data.clockErrors.get()).toEqual(want);
    }
  });

  it('hide the mDNS filters when port 5353 is taken', async () => {
    const core = useStandin();
    core.handle = ((orig) => (m: unknown) =>
      (m as { cmd: string }).cmd === 'mdns_available' ? Promise.resolve(false) : orig(m))(core.handle);
    setTransport({ post: (m) => core.handle(m) });
    await runStartup();
    expect(data.mdnsAvailable.get()).toBe(false);
  });

  it('show the window by the deadline when the core never answers a duty', async () => {
    vi.useFakeTimers();
    const core = useStandin({ delays: { list_nics: 10 * 60 * 1000 } });
    void runStartup();
    await vi.advanceTimersByTimeAsync(SHOW_DEADLINE_MS - 1);
    expect(core.state.shown).toBe(0);
    await vi.advanceTimersByTimeAsync(2);
    expect(cmds(core)).toContain('show_main_window');
    expect(core.state.shown).toBe(1);
    expect(SHOW_DEADLINE_MS).toBeLessThan(45000);
    // Once the slow answer comes, the rest runs, and the window is not asked twice.
    await vi.advanceTimersByTimeAsync(10 * 60 * 1000);
    expect(cmds(core)).toContain('probe_local_network');
    expect(cmds(core).filter((c) => c === 'show_main_window')).toHaveLength(1);
  });

  it('ask again when the core refuses to show the window, a few times within the guard', async () => {
    vi.useFakeTimers();
    const core = useStandin({ reject: { show_main_window: 'main window not found' } });
    await runStartup();
    const asks = () => cmds(core).filter((c) => c === 'show_main_window').length;
    expect(asks()).toBe(1);
    expect(notices.get().filter((n) => n.title === 'notice.showWindow')).toMatchObject([{ text: 'main window not found' }]);
    // The lists do not wait for the retries.
    expect(cmds(core)).toContain('list_devices');
    await vi.advanceTimersByTimeAsync(SHOW_RETRY_MS * SHOW_ATTEMPTS * 2);
    expect(asks()).toBe(SHOW_ATTEMPTS);
    expect(SHOW_RETRY_MS * (SHOW_ATTEMPTS - 1) + SHOW_DEADLINE_MS).toBeLessThan(45000);
  });

  it('never use requestAnimationFrame, which a hidden web view does not fire', async () => {
    const raf = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 0);
    const core = useStandin();
    await runStartup();
    expect(core.state.shown).toBe(1);
    expect(raf).not.toHaveBeenCalled();
  });

  it('listen before discovery starts, so nothing published during start-up is lost', async () => {
    // The stand-in publishes at once when discovery starts, as the core's threads do.
    const core = useStandin({ duplicates: ['aes67:10.77.0.21:1311738121', 'aes67:10.77.0.22:77'] });
    await runStartup();
    expect(cmds(core)).toContain('start_ip_discovery');
    // No list command reads "ip:duplicates" again: only the event brings it.
    expect(data.duplicates.get()).toEqual(['aes67:10.77.0.21:1311738121', 'aes67:10.77.0.22:77']);
    expect(data.clocks.get()).toHaveLength(2);
    expect(data.devices.get()).toHaveLength(2);
  });

  it('take each event as the whole current list', async () => {
    const core = useStandin();
    await runStartup();
    core.emit('ip:streams', []);
    expect(data.streams.get()).toEqual([]);
    core.emit('devices', [{ id: 'x' }]);
    expect(data.devices.get()).toEqual([{ id: 'x' }]);
    core.emit('ip:duplicates', ['a', 'b']);
    expect(data.duplicates.get()).toEqual(['a', 'b']);
    core.emit('monitor:error', 'no audio device');
    expect(notices.get().at(-1)).toMatchObject({ kind: 'error', title: 'notice.monitor', text: 'no audio device' });
  });
});
