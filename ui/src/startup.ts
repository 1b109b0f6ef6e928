// The page's start-up duties towards the core, in their order. A rejected
// command shows a notice and start-up goes on, so the page always reaches
// show_main_window: the shell's start-up guard ends the application when the
// window has not been shown within 45 seconds.
import { errorText, invoke, listen, type CommandName } from './bridge';
import { isLang, setLanguage, systemLang, type TextKey } from './i18n';
import { notify } from './notices';
import { asDoc, LANGUAGE_KEY, reannounceMinutes, settings } from './settings';
import * as data from './data';
import type { StreamInfo } from './records';
import { Store } from './store';

/** Show the window even if earlier duties still wait for the core after this long. */
export const SHOW_DEADLINE_MS = 10000;
/** The splash leaves at the latest this long after the window was shown. */
export const SPLASH_MAX_MS = 1500;
const STEPS = 7;

/** How far start-up has come, for the splash. */
export const startupProgress = new Store({ done: 0, total: STEPS, finished: false });
const step = (done: number) => startupProgress.update((p) => ({ ...p, done: Math.max(p.done, done) }));
const finish = () => startupProgress.update((p) => ({ ...p, done: STEPS, finished: true }));

async function attempt<T>(title: TextKey, run: () => Promise<T>): Promise<T | undefined> {
  try {
    return await run();
  } catch (e) {
    notify('error', title, errorText(e));
    return undefined;
  }
}

/** A refused show_main_window is asked again this often, well within the guard's 45 s. */
export const SHOW_RETRY_MS = 3000;
export const SHOW_ATTEMPTS = 5;

let shown: Promise<void> | null = null;

async function askToShow(answered: () => void): Promise<void> {
  for (let i = 1; ; i++) {
    try {
      await invoke('show_main_window');
      answered();
      return;
    } catch (e) {
      answered();
      notify('error', 'notice.showWindow', errorText(e));
      if (i >= SHOW_ATTEMPTS) return;
      await new Promise((r) => setTimeout(r, SHOW_RETRY_MS));
    }
  }
}

/**
 * Asks the core to show the window, again a few times when it refuses (the
 * application ends if the window is not shown); later calls share the first.
 * Resolves at the first answer, so start-up does not wait for the retries.
 */
export function showMainWindow(): Promise<void> {
  shown ??= new Promise<void>((resolve) => void askToShow(resolve));
  return shown;
}

let events: (() => void) | null = null;

/** Forgets that the window was shown and drops the event subscriptions (tests). */
export function resetStartup(): void {
  shown = null;
  events?.();
  events = null;
}

/** Applies the remembered choices of the frame; views read theirs from `settings`. */
export function applySettings(doc: Record<string, unknown>): void {
  settings.set(doc);
  const lang = doc[LANGUAGE_KEY];
  setLanguage(isLang(lang) ? lang : systemLang());
}

/** Subscribes to the events; returns the function that unsubscribes them all. */
export function subscribeEvents(): () => void {
  const offs = [
    listen('ip:streams', (list) => data.streams.set(Array.isArray(list) ? list : [])),
    listen('ip:duplicates', (ids) => data.duplicates.set(Array.isArray(ids) ? ids : [])),
    listen('clocks', (list) => data.clocks.set(Array.isArray(list) ? list : [])),
    listen('clocks:errors', (list) => data.clockErrors.set(Array.isArray(list) ? list : [])),
    listen('devices', (list) => data.devices.set(Array.isArray(list) ? list : [])),
    listen('monitor:levels', (msg) => data.levels.set(msg)),
    listen('monitor:error', (text) => {
      notify('error', 'notice.monitor', errorText(text));
    }),
  ];
  return () => offs.forEach((off) => off());
}

/** Fills the lists from the list commands; an event that came first wins. */
export async function fillFromLists(): Promise<void> {
  const before = data.streams.get();
  const parts = await Promise.all(
    data.PROTOCOLS.map((protocol) => attempt('notice.list', () => invoke('list_streams', { protocol }))),
  );
  if (data.streams.get() === before) {
    data.streams.set(parts.flatMap((p): StreamInfo[] => (Array.isArray(p) ? p : [])));
  }
  const clocksBefore = data.clocks.get();
  const clockList = await attempt('notice.list', () => invoke('list_clocks'));
  if (Array.isArray(clockList) && data.clocks.get() === clocksBefore) data.clocks.set(clockList);
  const devicesBefore = data.devices.get();
  const deviceList = await attempt('notice.list', () => invoke('list_devices'));
  if (Array.isArray(deviceList) && data.devices.get() === devicesBefore) data.devices.set(deviceList);
}

const START_COMMANDS: readonly [CommandName, TextKey][] = [
  ['start_ip_discovery', 'notice.startIp'],
  ['start_clock_discovery', 'notice.startClock'],
  ['start_device_discovery', 'notice.startDevice'],
];

/** Runs every duty after the frame has rendered; resolves when all are done. */
export async function runStartup(): Promise<void> {
  // Never wait on requestAnimationFrame here: a hidden web view does not fire it.
  const deadline = setTimeout(() => void showMainWindow(), SHOW_DEADLINE_MS);
  try {
    // 1. The settings document, an empty object the first time.
    const loaded = await attempt('notice.settingsLoad', () => invoke('load_settings'));
    applySettings(asDoc(loaded));
    step(1);

    // 2. The re-announce timeout, minutes × 60.
    const secs = reannounceMinutes(settings.get()) * 60;
    await attempt('notice.reannounce', () => invoke('set_reannounce_timeout', { secs }));
    step(2);

    // Discovery publishes from its first moment and the core keeps no queue of
    // events for a page that is not listening yet: listen before it starts.
    events?.();
    events = subscribeEvents();

    // 3. Discovery always runs on every usable interface.
    const list = await attempt('notice.listNics', () => invoke('list_nics'));
    const nics = Array.isArray(list) ? list : [];
    data.nics.set(nics);
    if (list !== undefined && nics.length === 0) notify('error', 'notice.noNics');
    const interfaces = nics.map((n) => n.name);
    for (const [cmd, title] of START_COMMANDS) {
      await attempt(title, () => invoke(cmd as 'start_ip_discovery', { interfaces }));
    }
    step(3);

    // 4. Without port 5353 the mDNS filters are not offered.
    const mdns = await attempt('notice.mdns', () => invoke('mdns_available'));
    data.mdnsAvailable.set(mdns !== false);
    step(4);

    // 5. Lets the system ask for the local-network permission early.
    await attempt('notice.probe', () => invoke('probe_local_network'));
    step(5);
  } finally {
    clearTimeout(deadline);
    // 6. The frame has rendered before start-up began.
    await showMainWindow();
    step(6);
  }
  const splashLimit = setTimeout(finish, SPLASH_MAX_MS);
  // 7. The lists; the events are heard since before discovery started.
  try {
    await fillFromLists();
  } finally {
    clearTimeout(splashLimit);
    finish();
  }
}
