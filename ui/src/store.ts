import { useEffect, useState } from 'preact/hooks';

/** A value that components and modules can watch. */
export class Store<T> {
  private value: T;
  private readonly watchers = new Set<(v: T) => void>();

  constructor(initial: T) {
    this.value = initial;
  }

  get(): T {
    return this.value;
  }

  set(next: T): void {
    if (Object.is(next, this.value)) return;
    this.value = next;
    for (const w of [...this.watchers]) w(next);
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
