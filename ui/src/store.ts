import { useEffect, useRef, useState } from 'preact/hooks';

/** A value that components and modules can watch. */
export class Store<T> {
  protected value: T;
  protected readonly watchers = new Set<(v: T) => void>();

  /** `equal` decides when a new value is the same as the current one (identity by default). */
  constructor(initial: T, private readonly equal: (a: T, b: T) => boolean = Object.is) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  set(next: T): void {
    if (Object.is(next, this.value) || this.equal(next, this.value)) return;
    this.value = next;
    this.notify();
  }

  protected notify(): void {
    const v = this.value;
    for (const w of [...this.watchers]) w(v);
  }

  update(fn: (v: T) => T): void {
    this.set(fn(this.value));
  }

  subscribe(w: (v: T) => void): () => void {
    this.watchers.add(w);
    return () => {
      this.watchers.delete(w);
    };
  }
}

/** Renders the component again whenever the store changes. */
export function useStore<T>(store: Store<T>): T {
  const [value, setValue] = useState(store.get());
  useEffect(() => {
    setValue(store.get());
    return store.subscribe(setValue);
  }, [store]);
  return value;
}

/** A value picked from a store; renders again only when the picked value changes. */
export function useSelect<T, U>(store: Store<T>, pick: (v: T) => U): U {
  const [, redraw] = useState(0);
  const value = pick(store.get());
  const latest = useRef({ pick, value });
  latest.current = { pick, value };
  useEffect(() => store.subscribe((v) => {
    if (!Object.is(latest.current.pick(v), latest.current.value)) redraw((n) => n + 1);
  }), [store]);
  return value;
}
