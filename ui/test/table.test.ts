import { describe, expect, it } from 'vitest';
import { sameJson, TableStore } from '../src/table';

type Rec = { id: string; name: string; legs: { d: string }[] };
const rec = (id: string, name = id, legs: string[] = []): Rec => ({ id, name, legs: legs.map((d) => ({ d })) });

describe('JSON equality', () => {
  it.each([
    [{ a: 1, b: [1, 2, { c: 'x' }] }, { a: 1, b: [1, 2, { c: 'x' }] }, true],
    [{ a: 1, b: [1, 2] }, { a: 1, b: [2, 1] }, false],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: null }, { a: 0 }, false],
    [[], {}, false],
    [{ a: [] }, { a: [null] }, false],
    ['5', 5, false],
    [{ a: 1, b: 2 }, { b: 2, a: 1 }, true],
  ])('%j against %j', (a, b, same) => {
    expect(sameJson(a, b)).toBe(same);
    expect(sameJson(b, a)).toBe(same);
  });
});

describe('stream table store', () => {
  it('keeps the records that did not change and reports what did', () => {
    const store = new TableStore<Rec>();
    store.set([rec('a'), rec('b', 'B', ['239.1.1.1']), rec('c')]);
    const [a, b, c] = store.get();
    const v1 = store.current().version;
    // A whole new payload: a unchanged, b's leg changed, c gone, d new.
    store.set([rec('d'), rec('a'), rec('b', 'B', ['239.1.1.2'])]);
    const t = store.current();
    expect(t.list.map((r) => r.id)).toEqual(['d', 'a', 'b']);
    expect(t.list[1]).toBe(a);
    expect(t.list[2]).not.toBe(b);
    expect(t.byId.get('a')).toBe(a);
    expect(t.change.from).toBe(v1);
    expect(t.change.added.map((r) => r.id).sort()).toEqual(['b', 'd']);
    expect(t.change.removed).toEqual(expect.arrayContaining([b, c]));
    expect(t.change.removed).toHaveLength(2);
  });

  it('wakes no watcher and keeps its list when the payload equals the table', () => {
    const store = new TableStore<Rec>();
    store.set([rec('a', 'A', ['x']), rec('b')]);
    const list = store.get();
    const version = store.current().version;
    let woken = 0;
    store.subscribe(() => woken++);
    store.set(JSON.parse(JSON.stringify(list)));
    expect(store.get()).toBe(list);
    expect(store.current().version).toBe(version);
    expect(woken).toBe(0);
    // The same records in another order are a change of order only.
    store.set(JSON.parse(JSON.stringify([...list].reverse())));
    expect(woken).toBe(1);
    expect(store.get().map((r) => r.id)).toEqual(['b', 'a']);
    expect(store.current().change.added).toEqual([]);
    expect(store.current().change.removed).toEqual([]);
    expect(store.byId('a')).toBe(list[0]);
  });

  it('keeps the first of a repeated identifier and skips malformed entries', () => {
    const store = new TableStore<Rec>();
    store.set([rec('a', 'first'), null as unknown as Rec, { name: 'x' } as unknown as Rec, rec('a', 'second')]);
    expect(store.get()).toEqual([rec('a', 'first')]);
    expect(store.byId('a')?.name).toBe('first');
    expect(store.byId(null)).toBeUndefined();
  });
});
