// State that the views share: favourites, the remembered view choices of the
// settings document, the Dante receiver lists, routes in progress and the
// player's selection with the running monitor.
import { errorText, invoke } from '../bridge';
import * as data from '../data';
import { notify } from '../notices';
import type { DanteActiveRoute, DanteRxChannel, DanteRxDevice, FavouriteSets, StreamInfo } from '../records';
import { settings, updateSettings, type SettingsDoc } from '../settings';
import { Store } from '../store';
import { isBarStyle, type BarStyle } from './meter';
import { resolvedMulticast, type Receiver, type RouteCommand } from './routing';
import { isLivewireDestination, SORT_MODES, type SortMode } from './streamlist';

/** Keys of the views' remembered choices in the settings document. */
export const CHOICE_KEYS = {
  txSort: 'transmittersSort',
  rxSort: 'receiversSort',
  txFavouritesOnly: 'transmittersFavouritesOnly',
  rxFavouritesOnly: 'receiversFavouritesOnly',
  pathPosition: 'redundancyPath',
  barStyle: 'meterBarStyle',
} as const;

export function sortChoice(doc: SettingsDoc, key: string): SortMode {
  const v = doc[key];
  return (SORT_MODES as readonly unknown[]).includes(v) ? (v as SortMode) : 'name';
}
export const flagChoice = (doc: SettingsDoc, key: string) => doc[key] === true;
/** The ST 2022-7 path position: 0 (first leg) or 1 (second). */
export const pathChoice = (doc: SettingsDoc) => (doc[CHOICE_KEYS.pathPosition] === 1 ? 1 : 0);
export function barStyleChoice(doc: SettingsDoc): BarStyle {
  const v = doc[CHOICE_KEYS.barStyle];
  return isBarStyle(v) ? v : 'continuous';
}
export const saveChoice = (key: string, value: unknown) => void updateSettings({ [key]: value });

// --- favourites --------------------------------------------------------------

export const favourites = new Store<FavouriteSets>({ transmitters: [], receivers: [] });
let favouritesLoaded: Promise<void> | null = null;

/** Reads the favourites once per page. */
export function loadFavourites(): Promise<void> {
  favouritesLoaded ??= invoke('load_favourites').then(
    (f) => {
      if (f && typeof f === 'object') {
        const tx = Array.isArray(f.transmitters) ? f.transmitters.filter((k) => typeof k === 'string') : [];
        const rx = Array.isArray(f.receivers) ? f.receivers.filter((k) => typeof k === 'string') : [];
        favourites.set({ transmitters: tx, receivers: rx });
      }
    },
    (e) => {
      notify('error', 'notice.favourites', errorText(e));
    },
  );
  return favouritesLoaded!;
}

/** Forgets the loaded favourites (tests). */
export function resetFavourites(): void {
  favouritesLoaded = null;
  favourites.set({ transmitters: [], receivers: [] });
}

/** Stars or unstars a key and saves both sets whole. */
export function toggleFavourite(set: keyof FavouriteSets, key: string): Promise<void> {
  const current = favourites.get();
  const list = current[set].includes(key) ? current[set].filter((k) => k !== key) : [...current[set], key];
  const next = { ...current, [set]: list };
  favourites.set(next);
  return invoke('save_favourites', { favourites: next }).then(
    () => undefined,
    (e) => {
      notify('error', 'notice.favouritesSave', errorText(e));
    },
  );
}

// --- receivers ---------------------------------------------------------------

/**
 * Dante receive-channel lists come from two sources, and the one that arrived
 * last is the device's current state. The core stamps a Dante record's
 * `lastSeenMs` once, at creation, and publishes "ip:streams" again only when a
 * refresh changed something; so a record's list is as fresh as the event that
 * first carried it. Each answer of list_dante_receivers and each changed list
 * in "ip:streams" takes the next number of one arrival count.
 */
let arrivals = 0;
const streamChannels = new Map<string, { list: readonly DanteRxChannel[]; arrival: number }>();

const sameChannels = (a: readonly DanteRxChannel[], b: readonly DanteRxChannel[]) =>
  a.length === b.length && a.every((c, i) => {
    const d = b[i];
    return c.number === d.number && c.name === d.name && c.subTxDevice === d.subTxDevice &&
      c.subTxChannel === d.subTxChannel && c.subStatus === d.subStatus;
  });

/** Notes which Dante records carry a list that differs from the one they carried before. */
function noteStreamChannels(streams: readonly StreamInfo[]): void {
  const present = new Set<string>();
  for (const s of streams) {
    if (s.protocol !== 'dante') continue;
    const id = rxId(s.source, s.nic);
    present.add(id);
    const had = streamChannels.get(id);
    if (!had || !sameChannels(had.list, s.rxChannelList)) streamChannels.set(id, { list: s.rxChannelList, arrival: ++arrivals });
  }
  for (const id of streamChannels.keys()) if (!present.has(id)) streamChannels.delete(id);
}
data.streams.subscribe(noteStreamChannels);

/** The last answer of list_dante_receivers and its place in the arrival count. */
export const danteLists = new Store<{ list: DanteRxDevice[]; arrival: number }>({ list: [], arrival: 0 });
let reading: Promise<void> | null = null;

/** Reads the Dante receivers again; concurrent callers share one read. */
export function refreshDanteReceivers(): Promise<void> {
  reading ??= invoke('list_dante_receivers')
    .then(
      (list) => danteLists.set({ list: Array.isArray(list) ? list : [], arrival: ++arrivals }),
      (e) => {
        notify('error', 'notice.list', errorText(e));
      },
    )
    .finally(() => {
      reading = null;
    });
  return reading!;
}

function rxId(ip: string, nic: string) {
  return `dante-rx:${ip}@${nic}`;
}

/**
 * Every receiver: Dante devices with receive channels and the Livewire
 * destinations. A Dante device comes from its stream record, whose channels
 * the core refreshes with "ip:streams", and from list_dante_receivers; of
 * the two, the channel list that arrived last is shown.
 */
export function buildReceivers(streams: readonly StreamInfo[], dante: { list: DanteRxDevice[]; arrival: number }): Receiver[] {
  const out = new Map<string, Receiver>();
  for (const s of streams) {
    if (isLivewireDestination(s)) {
      out.set(s.id, {
        id: s.id, kind: 'livewire', name: s.name, ip: s.source, nic: s.nic, sampleRate: s.sampleRate,
        channels: [], stream: s,
      });
    } else if (s.protocol === 'dante' && s.rxChannelList.length > 0) {
      out.set(rxId(s.source, s.nic), {
        id: rxId(s.source, s.nic), kind: 'dante', name: s.name, ip: s.source, nic: s.nic, sampleRate: s.sampleRate,
        channels: s.rxChannelList, stream: null,
      });
    }
  }
  for (const d of dante.list) {
    if (!Array.isArray(d.channels) || d.channels.length === 0) continue;
    const id = rxId(d.ip, d.nic);
    const have = out.get(id);
    if (have && (streamChannels.get(id)?.arrival ?? 0) > dante.arrival) continue;
    out.set(id, {
      id, kind: 'dante', name: d.name, ip: d.ip, nic: d.nic, sampleRate: have?.sampleRate ?? 0,
      channels: d.channels, stream: null,
    });
  }
  return [...out.values()];
}

/** Foreign bindings as a device reports them, by receiver identifier. */
export const activeRoutes = new Store<Record<string, DanteActiveRoute[]>>({});

export async function inspectReceiver(rx: Receiver): Promise<void> {
  if (rx.kind !== 'dante') return;
  const nicIp = nicAddress(rx.nic);
  try {
    const routes = await invoke('list_dante_active_routes', { deviceIp: rx.ip, nicIp });
    activeRoutes.update((m) => ({ ...m, [rx.id]: Array.isArray(routes) ? routes : [] }));
  } catch (e) {
    notify('error', 'notice.list', errorText(e));
  }
}

/** The IPv4 text of an interface by name ('' when unknown). */
export function nicAddress(nic: string): string {
  return data.nics.get().find((n) => n.name === nic)?.ip ?? '';
}

// --- routes in progress ------------------------------------------------------

/** Cells and rows with a route in progress, by the key of `pendingKey`. */
export const pending = new Store<ReadonlySet<string>>(new Set());
export const pendingKey = (rxId: string, rxChannel: number | null, txId: string) =>
  `${rxId}|${rxChannel ?? '*'}|${txId}`;
/** A Livewire route's spinner gives up after this long without the new state (the regular poll is ~20 s). */
export const LIVEWIRE_WAIT_MS = 25000;

function setPending(key: string, on: boolean) {
  pending.update((s) => {
    const next = new Set(s);
    if (on) next.add(key);
    else next.delete(key);
    return next;
  });
}

/**
 * Runs the commands of one routing gesture with its spinner. A rejection
 * shows the core's text and the mark returns to what it was (marks are drawn
 * from the core's state, never guessed). After a Dante action the receiver
 * lists are read again; after a Livewire route the spinner stays until the
 * routed destination arrives with "ip:streams".
 */
export async function runRoute(key: string, commands: RouteCommand[], rx: Receiver): Promise<void> {
  if (commands.length === 0 || pending.get().has(key)) return;
  setPending(key, true);
  let failed = false;
  for (const c of commands) {
    try {
      await invoke(c.cmd, c.args as never);
    } catch (e) {
      failed = true;
      notify('error', 'notice.route', errorText(e));
      break;
    }
  }
  if (rx.kind === 'dante') {
    await refreshDanteReceivers();
    setPending(key, false);
    return;
  }
  const lw = commands.find((c) => c.cmd === 'livewire_route');
  if (failed || !lw || lw.cmd !== 'livewire_route') {
    setPending(key, false);
    return;
  }
  const { streamIp, streamPort } = lw.args;
  const arrived = () =>
    data.streams.get().some((s) => s.id === rx.id && s.destination === streamIp && s.port === streamPort);
  if (arrived()) {
    setPending(key, false);
    return;
  }
  await new Promise<void>((resolve) => {
    const done = () => {
      off();
      clearTimeout(timer);
      resolve();
    };
    const off = data.streams.subscribe(() => {
      if (arrived()) done();
    });
    const timer = setTimeout(done, LIVEWIRE_WAIT_MS);
  });
  setPending(key, false);
}

// --- player ------------------------------------------------------------------

export interface PlayerState {
  /** The armed stream. */
  streamId: string | null;
  left: number;
  right: number;
  /** The chosen output device; null follows the system default. */
  device: string | null;
  /** The stream being monitored, null when stopped. */
  playing: string | null;
  /** The channels the running monitor plays. */
  playingLeft: number;
  playingRight: number;
  /** When the current monitor (or its loudness) started, for the elapsed time. */
  startedAt: number;
  /** Bumped whenever a new stream starts, so the history restarts. */
  generation: number;
}

export const player = new Store<PlayerState>({
  streamId: null, left: 0, right: 1, device: null, playing: null, playingLeft: 0, playingRight: 1, startedAt: 0, generation: 0,
});

/** Monitorable: a multicast destination with a port (a unicast Dante flow is not). */
export const monitorable = (s: StreamInfo | undefined): s is StreamInfo => !!s && resolvedMulticast(s);

export const findStream = (id: string | null) => (id === null ? undefined : data.streams.get().find((s) => s.id === id));

/** Arms the player for a stream (and channel pair); keeps the channels when the stream stays. */
export function arm(streamId: string, left?: number, right?: number): void {
  const p = player.get();
  const same = p.streamId === streamId;
  const s = findStream(streamId);
  const channels = Math.max(1, s?.channels ?? 2);
  const l = left ?? (same ? p.left : 0);
  const r = right ?? (same ? p.right : Math.min(1, channels - 1));
  player.set({ ...p, streamId, left: Math.min(l, channels - 1), right: Math.min(r, channels - 1) });
}

/** The leg to ask for: the remembered position while the stream has two legs, else none. */
export function legFor(s: StreamInfo, position: number): number | null {
  return s.legs.length >= 2 ? Math.min(position, s.legs.length - 1) : null;
}

let starting = 0;

/** Starts (or restarts) the monitor for the armed stream with the player's current choices. */
export function play(): Promise<void> {
  const p = player.get();
  return start(p.streamId, p.left, p.right);
}

async function start(streamId: string | null, wantLeft: number, wantRight: number): Promise<void> {
  const p = player.get();
  const s = findStream(streamId);
  if (!monitorable(s)) return;
  const ticket = ++starting;
  const channels = Math.max(1, s.channels);
  const left = channels <= 2 ? 0 : Math.min(wantLeft, channels - 1);
  const right = channels <= 2 ? Math.min(1, channels - 1) : Math.min(wantRight, channels - 1);
  try {
    await invoke('start_monitor', {
      streamId: s.id, left, right, device: p.device ?? defaultDevice(), leg: legFor(s, pathChoice(settings.get())),
    });
  } catch (e) {
    notify('error', 'notice.monitorStart', errorText(e));
    return;
  }
  if (ticket !== starting) return;
  const now = player.get();
  const newStream = now.playing !== s.id;
  player.set({
    ...now, playing: s.id, playingLeft: left, playingRight: right, startedAt: newStream ? Date.now() : now.startedAt,
    generation: newStream ? now.generation + 1 : now.generation,
  });
}

/**
 * Restarts the stream that plays (which need not be the one selected) after
 * a change of channels, output device or path: with the new channels, or
 * with the ones it plays when the change was another.
 */
function restart(newChannels: boolean): void {
  const p = player.get();
  if (p.playing === null) return;
  void start(p.playing, newChannels ? p.left : p.playingLeft, newChannels ? p.right : p.playingRight);
}

export async function stop(): Promise<void> {
  starting++;
  try {
    await invoke('stop_monitor');
  } catch (e) {
    notify('error', 'notice.monitorStart', errorText(e));
  }
  player.set({ ...player.get(), playing: null });
}

/** Arms and plays in one step (double-click). */
export function armAndPlay(streamId: string, left?: number, right?: number): Promise<void> {
  arm(streamId, left, right);
  return play();
}

/** Changes a choice; while a stream plays the monitor restarts at once with it. */
export function changePlayer(changes: Partial<Pick<PlayerState, 'left' | 'right' | 'device'>>): void {
  player.set({ ...player.get(), ...changes });
  restart('left' in changes || 'right' in changes);
}

export function changePath(position: number): void {
  saveChoice(CHOICE_KEYS.pathPosition, position === 1 ? 1 : 0);
  restart(false);
}

export async function resetLoudness(): Promise<void> {
  try {
    await invoke('reset_loudness');
  } catch (e) {
    notify('error', 'notice.monitorStart', errorText(e));
    return;
  }
  player.set({ ...player.get(), startedAt: Date.now() });
}

export const outputDevices = new Store<{ name: string; default: boolean }[]>([]);
/** True once the core has answered the device list (empty or not). */
export const outputDevicesKnown = new Store<boolean>(false);
let devicesRead: Promise<void> | null = null;
export function loadOutputDevices(): Promise<void> {
  devicesRead ??= invoke('list_output_devices').then(
    (list) => {
      outputDevices.set(Array.isArray(list) ? list : []);
      outputDevicesKnown.set(true);
    },
    (e) => {
      devicesRead = null;
      notify('error', 'notice.list', errorText(e));
    },
  );
  return devicesRead!;
}

/** The name of the system default output device, null when none is marked. */
export function defaultDevice(): string | null {
  return outputDevices.get().find((d) => d.default)?.name ?? null;
}

// --- selections that survive tab switches -------------------------------------

export const txSelection = new Store<string | null>(null);
export const rxSelection = new Store<string | null>(null);
