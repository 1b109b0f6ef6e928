// The receivers: Dante receive-channel lists from the stream records and
// from list_dante_receivers, the Livewire destinations, the foreign bindings
// a device reports, and routes in progress.
import { errorText, invoke } from '../bridge';
import * as data from '../data';
import { notify } from '../notices';
import type { DanteActiveRoute, DanteRxChannel, DanteRxDevice, StreamInfo } from '../records';
import { Store } from '../store';
import type { Receiver, RouteCommand } from './routing';
import { isLivewireDestination } from './streamlist';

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
// Every route ends at a receiver and a Dante route ends by reading the receiver lists again, so routes live here.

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
 * lists and the device's active routes are read again; after a Livewire route the spinner stays until the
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
    // The subscriptions come back with the receiver lists; a foreign binding
    // only with the device's active routes, so both are read again.
    await Promise.all([refreshDanteReceivers(), inspectReceiver(rx)]);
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
