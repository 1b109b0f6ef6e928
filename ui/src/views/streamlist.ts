// Pure list logic of the Transmitters and Receivers tabs: filters, favourite
// keys, the three sort modes with IP folders, Livewire channel numbers and
// stepping through duplicate streams. No DOM here, so it runs in Vitest.
import type { DeviceInfo, Protocol, StreamInfo } from '../records';

export type SortMode = 'name' | 'ip' | 'stream';
export const SORT_MODES: readonly SortMode[] = ['name', 'ip', 'stream'];
export type TxGroup = 'sap' | 'mdns' | 'livewire';
export type RxGroup = 'mdns' | 'livewire';

/** The discovery filter tab that lists a stream's protocol. */
export function txGroupOf(p: Protocol): TxGroup {
  if (p === 'aes67') return 'sap';
  if (p === 'livewire') return 'livewire';
  return 'mdns';
}

/** Dotted quad (four groups of one to three digits, each at most 255) as an unsigned number; NaN for anything else (sorted last). */
export function ipv4Number(text: string): number {
  // By hand rather than by a regular expression: the sort orders call this for every comparison.
  let n = 0;
  let part = 0;
  let digits = 0;
  let dots = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c >= 48 && c <= 57) {
      if (++digits > 3) return NaN;
      part = part * 10 + (c - 48);
    } else if (c === 46 && digits > 0 && dots < 3) {
      if (part > 255) return NaN;
      n = n * 256 + part;
      part = 0;
      digits = 0;
      dots++;
    } else {
      return NaN;
    }
  }
  if (dots !== 3 || digits === 0 || part > 255) return NaN;
  return n * 256 + part;
}

/** Ascending numeric IPv4 order; texts that are no address go last, among themselves by text. */
export function compareIpv4(a: string, b: string): number {
  return compareAddressNumbers(ipv4Number(a), ipv4Number(b), a, b);
}

/** The order of compareIpv4 from the addresses' numbers `x` and `y` (ipv4Number) of the texts `a` and `b`. */
export function compareAddressNumbers(x: number, y: number, a: string, b: string): number {
  const xn = Number.isNaN(x);
  const yn = Number.isNaN(y);
  if (xn || yn) {
    if (xn && yn) return a < b ? -1 : a > b ? 1 : 0;
    return xn ? 1 : -1;
  }
  return x - y;
}

/** Livewire channel number of 239.192.x.y (x × 256 + y); null outside 239.192.0.0/16. */
export function livewireChannel(address: string): number | null {
  const n = ipv4Number(address);
  if (Number.isNaN(n)) return null;
  if (Math.floor(n / 65536) !== 239 * 256 + 192) return null;
  return n % 65536;
}

/** What the second line shows for a stream's address; Livewire streams show their channel. */
export function streamAddressLabel(s: StreamInfo): string {
  if (s.protocol === 'livewire') {
    const ch = livewireChannel(s.destination);
    if (ch !== null) return String(ch);
  }
  return s.destination;
}

/**
 * Favourite key from the name and the sender's address: a renamed stream or a
 * sender at a new address is a new stream. The address never holds "|", so
 * the key splits unambiguously at its last "|".
 */
export function favouriteKey(name: string, sender: string): string {
  return `${name}|${sender}`;
}

export const isLivewireDestination = (s: StreamInfo) => s.protocol === 'livewire' && s.id.startsWith('livewire-dst:');

/** The destination number after the identifier's last ':'. */
export function destinationNumber(s: StreamInfo): number {
  const n = Number(s.id.slice(s.id.lastIndexOf(':') + 1));
  return Number.isInteger(n) ? n : 0;
}

const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
export const compareNames = (a: string, b: string) => collator.compare(a, b);

/** Stable tie-break so a redraw never shuffles equal rows. */
const byId = (a: { id: string }, b: { id: string }) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

export interface ListFilter {
  nic: string; // '' = every interface
  text: string;
  favouritesOnly: boolean;
  favourites: ReadonlySet<string>;
}

/** Text filter: the name contains the text, case ignored. */
export function nameMatches(name: string, text: string): boolean {
  const t = text.trim().toLowerCase();
  return t === '' || name.toLowerCase().includes(t);
}

/** One row of a list: its identifier, name, sender, and the sort keys. */
export interface Row<T> {
  id: string;
  name: string;
  source: string;
  /** The address that the Stream order sorts by; '' sorts last. */
  streamKey: string;
  /** Protocol-aware second line of the IP and Stream modes. */
  item: T;
}

export type Item<T> =
  | { kind: 'folder'; key: string; label: string; count: number; collapsed: boolean; marked: boolean }
  | { kind: 'row'; row: Row<T>; folder: string | null };

export interface ArrangeOptions {
  mode: SortMode;
  collapsed: ReadonlySet<string>;
  /** Folder labels by source address (a device's name where one is known). */
  folderLabel: (source: string) => string;
  /** Rows that a collapsed folder must still show as marked (selection, duplicates). */
  marked: ReadonlySet<string>;
  /** Inside an IP folder: by stream address (transmitters) or by name (receivers). */
  folderOrder: 'stream' | 'name';
  /** Stream order for rows without an address (Dante receivers): kept in name order after the rest. */
}

/** Stream order: by address, rows without one last, then by name. */
export function compareStreamKey<T>(a: Row<T>, b: Row<T>): number {
  if (a.streamKey === '' || b.streamKey === '') {
    if (a.streamKey === b.streamKey) return compareNames(a.name, b.name) || byId(a, b);
    return a.streamKey === '' ? 1 : -1;
  }
  return compareIpv4(a.streamKey, b.streamKey) || compareNames(a.name, b.name) || byId(a, b);
}

/** Name order, ties by identifier. */
export const compareByName = <T>(a: Row<T>, b: Row<T>) => compareNames(a.name, b.name) || byId(a, b);

/** Sorts the rows for the mode and, in IP mode, puts them into folders (headers first). */
export function arrange<T>(rows: Row<T>[], o: ArrangeOptions): Item<T>[] {
  if (o.mode === 'name') return [...rows].sort(compareByName).map((row) => ({ kind: 'row', row, folder: null }));
  if (o.mode === 'stream') return [...rows].sort(compareStreamKey).map((row) => ({ kind: 'row', row, folder: null }));
  const folders = new Map<string, Row<T>[]>();
  for (const r of rows) {
    let f = folders.get(r.source);
    if (!f) folders.set(r.source, (f = []));
    f.push(r);
  }
  const out: Item<T>[] = [];
  for (const source of [...folders.keys()].sort(compareIpv4)) {
    const inner = folders.get(source)!.sort(o.folderOrder === 'name' ? compareByName : compareStreamKey);
    const collapsed = o.collapsed.has(source);
    out.push({
      kind: 'folder', key: source, label: o.folderLabel(source), count: inner.length, collapsed,
      marked: collapsed && inner.some((r) => o.marked.has(r.id)),
    });
    if (!collapsed) for (const row of inner) out.push({ kind: 'row', row, folder: source });
  }
  return out;
}

/** A folder's label: the device name known for the address, else the address. */
export function folderLabeller(streams: readonly StreamInfo[], devices: readonly DeviceInfo[]): (source: string) => string {
  const names = new Map<string, string>();
  for (const d of devices) if (d.name && !names.has(d.ip)) names.set(d.ip, d.name);
  for (const s of streams) {
    // A Livewire node names itself in its "Terminal" row; a Dante record is named after its device.
    const terminal = s.detail.find(([label]) => label === 'Terminal')?.[1];
    if (terminal) names.set(s.source, terminal);
    else if (s.protocol === 'dante' && s.name) names.set(s.source, s.name);
  }
  return (source) => names.get(source) ?? source;
}

/** Transmitter rows: interface, filter tab, text, favourites, in that order. */
export function transmitterRows(
  streams: readonly StreamInfo[],
  group: TxGroup,
  f: ListFilter,
): Row<StreamInfo>[] {
  const out: Row<StreamInfo>[] = [];
  for (const s of streams) {
    if (f.nic && s.nic !== f.nic) continue;
    if (txGroupOf(s.protocol) !== group) continue;
    if (!nameMatches(s.name, f.text)) continue;
    if (f.favouritesOnly && !f.favourites.has(favouriteKey(s.name, s.source))) continue;
    out.push({ id: s.id, name: s.name, source: s.source, streamKey: s.destination, item: s });
  }
  return out;
}

/** Badge counts per filter tab, after the interface filter, before the text and favourites. */
export function txBadges(streams: readonly StreamInfo[], nic: string): Record<TxGroup, number> {
  const counts: Record<TxGroup, number> = { sap: 0, mdns: 0, livewire: 0 };
  for (const s of streams) if (!nic || s.nic === nic) counts[txGroupOf(s.protocol)]++;
  return counts;
}

/**
 * The duplicate to select on the next click of the DUPLICATES badge: the one
 * after the current selection in the core's list (of those still listed),
 * wrapping round; the first when the selection is none of them.
 */
export function nextDuplicate(duplicates: readonly string[], listed: ReadonlySet<string>, selected: string | null): string | null {
  const present = duplicates.filter((id) => listed.has(id));
  if (present.length === 0) return null;
  const at = selected === null ? -1 : present.indexOf(selected);
  return present[(at + 1) % present.length];
}
