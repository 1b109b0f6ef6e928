import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Store } from '../../store';

/**
 * A list that draws only the rows in view, so a redraw of thousands of
 * streams costs what a screenful costs. Items have fixed heights; in folder
 * mode the header of the folder at the top stays pinned while scrolling.
 */
export function VirtualList<T>(props: {
  items: readonly T[];
  height: (item: T) => number;
  keyOf: (item: T) => string;
  render: (item: T) => ComponentChildren;
  /** The folder header to pin at the top when the first visible row belongs to it. */
  stickyHeader?: (item: T, index: number, items: readonly T[]) => T | null;
  /** The key of an item to scroll into view when it changes (and when the list is drawn anew). */
  reveal?: string | null;
  /** Where the list's scroll offset is kept, so that a list drawn anew opens where it was left. */
  scroll?: Store<number>;
  class?: string;
  label?: string;
}): JSX.Element {
  const { items, height, keyOf, render, stickyHeader, reveal, scroll: kept } = props;
  const box = useRef<HTMLDivElement>(null);
  const [scroll, setScrollState] = useState(() => kept?.get() ?? 0);
  const setScroll = (y: number) => {
    setScrollState(y);
    kept?.set(y);
  };
  const [viewport, setViewport] = useState(600);
  const offsets = useMemo(() => {
    const o = new Float64Array(items.length + 1);
    for (let i = 0; i < items.length; i++) o[i + 1] = o[i] + height(items[i]);
    return o;
  }, [items, height]);

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    setViewport(el.clientHeight || 600);
    if (kept && kept.get() > 0) el.scrollTop = kept.get();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(() => setViewport(el.clientHeight || 600)) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  useEffect(() => {
    if (!reveal || !box.current) return;
    const i = items.findIndex((it) => keyOf(it) === reveal);
    if (i < 0) return;
    const el = box.current;
    const top = offsets[i];
    const bottom = offsets[i + 1];
    if (top < el.scrollTop + 28 || bottom > el.scrollTop + el.clientHeight) {
      el.scrollTop = Math.max(0, top - el.clientHeight / 3);
      setScroll(el.scrollTop);
    }
  }, [reveal]);

  // The first item whose bottom lies below the top edge.
  const find = (y: number) => {
    let lo = 0;
    let hi = items.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (offsets[mid + 1] <= y) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  // A list that shrank below the last scroll offset: the browser clamps
  // scrollTop only after this render, so clamp the offset here.
  const top = Math.max(0, Math.min(scroll, offsets[items.length] - viewport));
  const at = find(top);
  const first = Math.max(0, at - 4);
  const last = Math.min(items.length, find(top + viewport) + 5);
  const pinned = stickyHeader && at < items.length ? stickyHeader(items[at], at, items) : null;
  const rows: JSX.Element[] = [];
  for (let i = first; i < last; i++) {
    const it = items[i];
    rows.push(
      <div key={keyOf(it)} class="vrow" style={{ top: `${offsets[i]}px`, height: `${height(it)}px` }}>
        {render(it)}
      </div>,
    );
  }
  return (
    <div
      ref={box}
      class={`vlist ${props.class ?? ''}`}
      role="list"
      aria-label={props.label}
      onScroll={(e) => setScroll((e.currentTarget as HTMLDivElement).scrollTop)}
    >
      {pinned && (
        <div class="vsticky" style={{ height: `${height(pinned)}px`, marginBottom: `-${height(pinned)}px` }}>
          {render(pinned)}
        </div>
      )}
      <div class="vspace" style={{ height: `${offsets[items.length]}px` }}>
        {rows}
      </div>
    </div>
  );
}
