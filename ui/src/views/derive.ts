// The lists' derived data kept across table updates. The stream table keeps
// unchanged records by identity (TableStore), so a sorted list only places
// the rows whose record changed, and a list none of whose records changed
// keeps its array. A list holds only its current records and their rows, so
// nothing outlives the current table.
import type { StreamInfo } from '../records';
import type { Table } from '../table';
import type { Receiver } from './routing';
import { compareAddressNumbers, compareByName, ipv4Number, type Item, type Row, type SortMode } from './streamlist';

/** Above this share of changed rows a list is sorted again whole. */
const RESORT_SHARE = 0.25;

/** First index whose row does not sort before `row`. */
function lowerBound<R>(list: readonly R[], row: R, compare: (a: R, b: R) => number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (compare(list[mid], row) < 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Rows of a table kept in order. `rowOf` maps a record to a new row, or to
 * null when the list leaves the record out; `compare` is a total order (ties
 * broken by identifier). The array returned by the updates is new exactly
 * when the list's rows or their order changed.
 */
export class SortedRows<T extends { id: string }, R extends { id: string }> {
  private rows: readonly R[] = [];
  /** The record and row of each listed identifier. */
  private members = new Map<string, { rec: T; row: R }>();
  private version = -1;

  constructor(
    private readonly rowOf: (rec: T) => R | null,
    private readonly compare: (a: R, b: R) => number,
  ) {}

  /** Follows a table of a TableStore: its last change when this list saw the version before, else a comparison. */
  fromTable(table: Table<T>): readonly R[] {
    if (table.version === this.version) return this.rows;
    if (table.change.from === this.version) {
      const gone: R[] = [];
      const come: { rec: T; row: R }[] = [];
      for (const rec of table.change.removed) {
        const m = this.members.get(rec.id);
        if (m !== undefined && m.rec === rec) gone.push(m.row);
      }
      for (const rec of table.change.added) {
        const row = this.rowOf(rec);
        if (row !== null) come.push({ rec, row });
      }
      this.version = table.version;
      return this.apply(gone, come);
    }
    this.version = table.version;
    return this.fromList(table.list);
  }

  /** Follows any list of records; unchanged records must keep their object. */
  fromList(list: readonly T[]): readonly R[] {
    const seen = new Set<string>();
    const gone: R[] = [];
    const come: { rec: T; row: R }[] = [];
    for (const rec of list) {
      if (seen.has(rec.id)) continue;
      seen.add(rec.id);
      const had = this.members.get(rec.id);
      if (had?.rec === rec) continue;
      if (had !== undefined) gone.push(had.row);
      const row = this.rowOf(rec);
      if (row !== null) come.push({ rec, row });
    }
    for (const [id, m] of this.members) if (!seen.has(id)) gone.push(m.row);
    return this.apply(gone, come);
  }

  private apply(gone: R[], come: { rec: T; row: R }[]): readonly R[] {
    for (const row of gone) if (this.members.get(row.id)?.row === row) this.members.delete(row.id);
    for (const m of come) this.members.set(m.row.id, m);
    if (gone.length === 0 && come.length === 0) return this.rows;
    if (gone.length + come.length > RESORT_SHARE * this.rows.length + 8) {
      this.rows = Array.from(this.members.values(), (m) => m.row).sort(this.compare);
      return this.rows;
    }
    const next = this.rows.slice();
    const byId = new Map(gone.map((row) => [row.id, row]));
    const placed = new Set<R>();
    for (const { row } of come) {
      // A record that changed but sorts where it was (a refresh, a new channel list) takes its old place.
      const old = byId.get(row.id);
      if (old === undefined || this.compare(old, row) !== 0) continue;
      const i = this.indexOf(next, old);
      if (i < 0) continue;
      next[i] = row;
      byId.delete(row.id);
      placed.add(row);
    }
    for (const row of byId.values()) {
      const i = this.indexOf(next, row);
      if (i >= 0) next.splice(i, 1);
    }
    for (const { row } of come) if (!placed.has(row)) next.splice(lowerBound(next, row, this.compare), 0, row);
    this.rows = next;
    return next;
  }

  private indexOf(list: readonly R[], row: R): number {
    const i = lowerBound(list, row, this.compare);
    return list[i] === row ? i : list.indexOf(row);
  }
}

// --- rows and their orders ------------------------------------------------------

/** A list row that reads its addresses once, for the orders below (the numbers are not part of its value). */
export class ListRow<T> implements Row<T> {
  readonly #source: number;
  readonly #key: number;

  constructor(
    readonly id: string,
    readonly name: string,
    readonly source: string,
    readonly streamKey: string,
    readonly item: T,
  ) {
    this.#source = ipv4Number(source);
    this.#key = ipv4Number(streamKey);
  }

  static sourceNumber(r: Row<unknown>): number {
    return r instanceof ListRow ? r.#source : ipv4Number(r.source);
  }

  static keyNumber(r: Row<unknown>): number {
    return r instanceof ListRow ? r.#key : ipv4Number(r.streamKey);
  }
}

/** The transmitter row of a record. */
export const txRow = (s: StreamInfo): Row<StreamInfo> => new ListRow(s.id, s.name, s.source, s.destination, s);

/** The receiver row of a receiver: the Stream order sorts a destination by what it receives, unrouted last. */
export const rxRow = (r: Receiver): Row<Receiver> =>
  new ListRow(r.id, r.name, r.ip, r.stream && r.stream.destination ? r.stream.destination : '', r);

// The orders of streamlist.ts (compareIpv4, compareStreamKey, compareByName),
// with the addresses read once per row instead of at every comparison.
function byStreamKey<T>(a: Row<T>, b: Row<T>): number {
  if (a.streamKey === '' || b.streamKey === '') {
    if (a.streamKey === b.streamKey) return compareByName(a, b);
    return a.streamKey === '' ? 1 : -1;
  }
  return compareAddressNumbers(ListRow.keyNumber(a), ListRow.keyNumber(b), a.streamKey, b.streamKey) || compareByName(a, b);
}

/** IP mode: by source address, the same text together, then the folder's own order. */
function bySource<T>(inner: (a: Row<T>, b: Row<T>) => number) {
  return (a: Row<T>, b: Row<T>) =>
    compareAddressNumbers(ListRow.sourceNumber(a), ListRow.sourceNumber(b), a.source, b.source) ||
    (a.source < b.source ? -1 : a.source > b.source ? 1 : 0) || inner(a, b);
}

/** The order of a sort mode; `folderOrder` is the order inside an IP folder. */
export function rowOrder<T>(mode: SortMode, folderOrder: 'stream' | 'name'): (a: Row<T>, b: Row<T>) => number {
  if (mode === 'name') return compareByName;
  if (mode === 'stream') return byStreamKey;
  return bySource(folderOrder === 'name' ? compareByName : byStreamKey);
}

export interface FolderOptions {
  collapsed: ReadonlySet<string>;
  folderLabel: (source: string) => string;
  marked: ReadonlySet<string>;
}

/**
 * The list's items from rows already in the mode's order (`rowOrder`): in
 * the Name and Stream modes one item per row, in the IP mode a header before
 * each run of one source, the rows of collapsed folders left out. Equal to
 * `arrange` over the same rows.
 */
export function itemsOf<T>(rows: readonly Row<T>[], mode: SortMode, o: FolderOptions): Item<T>[] {
  if (mode !== 'ip') return rows.map((row) => ({ kind: 'row', row, folder: null }));
  const out: Item<T>[] = [];
  for (let i = 0; i < rows.length;) {
    const source = rows[i].source;
    let end = i + 1;
    while (end < rows.length && rows[end].source === source) end++;
    const collapsed = o.collapsed.has(source);
    let marked = false;
    if (collapsed) for (let j = i; j < end && !marked; j++) marked = o.marked.has(rows[j].id);
    out.push({ kind: 'folder', key: source, label: o.folderLabel(source), count: end - i, collapsed, marked });
    if (!collapsed) for (let j = i; j < end; j++) out.push({ kind: 'row', row: rows[j], folder: source });
    i = end;
  }
  return out;
}

/** Keeps one sorted list per key, made again when the key changes (another filter tab or mode). */
export class KeyedRows<T extends { id: string }, R extends { id: string }> {
  private key: string | null = null;
  private rows: SortedRows<T, R> | null = null;

  /** The sorted list for `key`, made with `make` the first time. */
  for(key: string, make: () => SortedRows<T, R>): SortedRows<T, R> {
    if (this.key !== key || !this.rows) {
      this.key = key;
      this.rows = make();
    }
    return this.rows;
  }
}

/**
 * Receivers that did not change keep their previous object, so that their
 * rows are reused; two receivers are the same when every field is, the
 * channel list and the destination record by identity.
 */
export function reuseReceivers(prev: ReadonlyMap<string, Receiver>, next: readonly Receiver[]): Receiver[] {
  return next.map((r) => {
    const p = prev.get(r.id);
    return p && p.kind === r.kind && p.name === r.name && p.ip === r.ip && p.nic === r.nic &&
      p.sampleRate === r.sampleRate && p.channels === r.channels && p.stream === r.stream ? p : r;
  });
}

/** The list filters after the filter tab: interface, text, favourites (the key of a row's record). */
export interface RowFilter<T> {
  nic: string;
  text: string;
  favouritesOnly: boolean;
  favourites: ReadonlySet<string>;
  nicOf: (item: T) => string;
  keyOf: (item: T) => string;
}

/** The rows that pass the filters, in their order; the same array when no filter is set. */
export function filterRows<T>(rows: readonly Row<T>[], f: RowFilter<T>): readonly Row<T>[] {
  const t = f.text.trim().toLowerCase();
  if (!f.nic && t === '' && !f.favouritesOnly) return rows;
  return rows.filter((r) =>
    (!f.nic || f.nicOf(r.item) === f.nic) &&
    (t === '' || r.name.toLowerCase().includes(t)) &&
    (!f.favouritesOnly || f.favourites.has(f.keyOf(r.item))));
}

/**
 * The receivers, built again only when the table or the Dante lists changed;
 * unchanged receivers keep their objects, and when none changed the list
 * keeps its array.
 */
export class ReceiverList<D> {
  private inputs: readonly unknown[] = [];
  private list: readonly Receiver[] = [];

  of(streams: readonly StreamInfo[], dante: D, build: (s: readonly StreamInfo[], d: D) => Receiver[]): readonly Receiver[] {
    if (streams === this.inputs[0] && dante === this.inputs[1]) return this.list;
    this.inputs = [streams, dante];
    const next = reuseReceivers(new Map(this.list.map((r) => [r.id, r])), build(streams, dante));
    if (next.length === this.list.length && next.every((r, i) => r === this.list[i])) return this.list;
    this.list = next;
    return next;
  }
}
