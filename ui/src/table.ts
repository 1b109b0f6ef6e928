// A whole-table event (every "ip:streams" carries the complete list) turned
// into a change: records whose content did not change keep their previous
// object, so everything derived from them can be reused by identity, and a
// table that did not change at all does not wake any watcher.
import { Store } from './store';

/** Structural equality of two JSON values (what a record is made of). */
export function sameJson(a: unknown, b: unknown): boolean {
  return a === b || (isObject(a) && isObject(b) && sameObject(a, b));
}

const isObject = (x: unknown): x is object => typeof x === 'object' && x !== null;

// Primitives are compared in place rather than by a call each: a table of
// 4000 records has some hundred thousand of them.
function sameObject(a: object, b: object): boolean {
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) {
      const x: unknown = a[i];
      const y: unknown = b[i];
      if (x !== y && !(isObject(x) && isObject(y) && sameObject(x, y))) return false;
    }
    return true;
  }
  if (Array.isArray(b)) return false;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  let keys = 0;
  for (const k in ra) {
    const x = ra[k];
    const y = rb[k];
    if (x !== y && !(isObject(x) && isObject(y) && sameObject(x, y))) return false;
    if (y === undefined && !(k in rb)) return false;
    keys++;
  }
  for (const k in rb) if (Object.prototype.hasOwnProperty.call(rb, k)) keys--;
  return keys === 0;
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
