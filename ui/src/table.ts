// A whole-table event (every "ip:streams" carries the complete list) turned
// into a change: records whose content did not change keep their previous
// object, so everything derived from them can be reused by identity, and a
// table that did not change at all does not wake any watcher.
import { Store } from './store';

/** Structural equality of two JSON values (what a record is made of). */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
    // NaN never comes from JSON, but treat it as equal to itself all the same.
    return typeof a === 'number' && typeof b === 'number' && Number.isNaN(a) && Number.isNaN(b);
  }
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a);
  if (ka.length !== Object.keys(b).length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!sameJson((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/** What one table update changed, against the table of version `from`. */
export interface TableChange<T> {
  from: number;
  /** New and changed records, as they now are. */
  added: readonly T[];
  /** Removed and changed records, as they were. */
  removed: readonly T[];
}

/** One version of the table. */
export interface Table<T> {
  version: number;
  list: readonly T[];
  byId: ReadonlyMap<string, T>;
  change: TableChange<T>;
}

/**
 * A store of a table keyed by `id`. `set` compares the new list with the
 * current one by identifier and content: unchanged records keep their old
 * object, and when nothing changed (same records, same order) the current
 * list stays and no watcher runs. Only the current table is kept; the last
 * change holds just the records it touched. A repeated identifier keeps its
 * first record.
 */
export class TableStore<T extends { id: string }> extends Store<readonly T[]> {
  private table: Table<T>;

  constructor() {
    super([]);
    this.table = { version: 0, list: this.value, byId: new Map(), change: { from: 0, added: [], removed: [] } };
  }

  /** The current table with its index and its last change. */
  current(): Table<T> {
    return this.table;
  }

  /** The current record with this identifier. */
  byId(id: string | null | undefined): T | undefined {
    return id == null ? undefined : this.table.byId.get(id);
  }

  set(next: readonly T[]): void {
    if (Object.is(next, this.value)) return;
    const prev = this.table;
    const byId = new Map<string, T>();
    const list: T[] = [];
    const added: T[] = [];
    let same = true;
    for (const rec of next) {
      if (!rec || typeof rec !== 'object' || typeof rec.id !== 'string' || byId.has(rec.id)) continue;
      const old = prev.byId.get(rec.id);
      let keep = rec;
      if (old !== undefined && (old === rec || sameJson(old, rec))) keep = old;
      else added.push(rec);
      byId.set(rec.id, keep);
      if (same && prev.list[list.length] !== keep) same = false;
      list.push(keep);
    }
    if (same && list.length === prev.list.length) return;
    const removed: T[] = [];
    for (const [id, old] of prev.byId) if (byId.get(id) !== old) removed.push(old);
    this.table = { version: prev.version + 1, list, byId, change: { from: prev.version, added, removed } };
    this.value = list;
    this.notify();
  }
}
