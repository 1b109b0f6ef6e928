import { Component } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef } from 'preact/hooks';
import * as data from '../data';
import { useT } from '../i18n';
import type { DanteRxChannel, StreamInfo } from '../records';
import { Store, useStore } from '../store';
import { NetText, NicSelect } from './parts/Controls';
import { shownText } from './nettext';
import {
  danteRouted, devicePairs, livewireRouted, resolvedMulticast, type Receiver, routeCommands, subscribed,
  subscriptionHealth,
} from './routing';
import { compareNames, isLivewireDestination, nameMatches, streamAddressLabel } from './streamlist';
import { KeyedRows, ReceiverList, SortedRows } from './derive';
import { buildReceivers, danteLists, nicAddress, pending, pendingKey, refreshDanteReceivers, runRoute } from './receivers';

export type RouterView = 'dante' | 'livewire';

/** The matrix's filters, protocol view and expanded headers; they outlive a switch of tabs. */
export const routerState = new Store<{
  nic: string; view: RouterView; colText: string; rowText: string;
  openCols: ReadonlySet<string>; openRows: ReadonlySet<string>;
}>({ nic: '', view: 'dante', colText: '', rowText: '', openCols: new Set(), openRows: new Set() });
/** The matrix's scroll offsets (kept without drawing again). */
export const routerScroll = { top: 0, left: 0 };

/** Whether a stream is a column of the view: Dante transmitters, or everything a Livewire destination can take except Dante. */
export function isColumn(view: RouterView, s: StreamInfo): boolean {
  if (isLivewireDestination(s)) return false;
  return view === 'dante' ? s.protocol === 'dante' && s.txChannels.length > 0 : s.protocol !== 'dante' && resolvedMulticast(s);
}

const isRow = (view: RouterView, r: Receiver) => r.kind === (view === 'dante' ? 'dante' : 'livewire');
const byName = (a: { name: string; id: string }, b: { name: string; id: string }) =>
  compareNames(a.name, b.name) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);

/** Columns of a view after the interface and text filters, by name. */
export function routerColumns(streams: readonly StreamInfo[], view: RouterView, nic: string, text: string): StreamInfo[] {
  return streams.filter((s) => (!nic || s.nic === nic) && nameMatches(s.name, text) && isColumn(view, s)).sort(byName);
}

export function routerRows(receivers: readonly Receiver[], view: RouterView, nic: string, text: string): Receiver[] {
  return receivers.filter((r) => (!nic || r.nic === nic) && nameMatches(r.name, text) && isRow(view, r)).sort(byName);
}

/** A view's columns kept in order across table updates (before the interface and text filters). */
export const sortedColumns = (view: RouterView) => new SortedRows((s: StreamInfo) => (isColumn(view, s) ? s : null), byName);
/** A view's rows kept in order across updates of the receivers. */
export const sortedReceivers = (view: RouterView) => new SortedRows((r: Receiver) => (isRow(view, r) ? r : null), byName);

/** The interface and text filters over a list already in order; the same array when neither is set. */
function narrowed<T extends { nic: string; name: string }>(list: readonly T[], nic: string, text: string): readonly T[] {
  return !nic && text.trim() === '' ? list : list.filter((x) => (!nic || x.nic === nic) && nameMatches(x.name, text));
}

/** Whether a receiver takes anything from a transmitter. */
export function feeds(rx: Receiver, tx: StreamInfo): boolean {
  if (rx.kind === 'livewire') return livewireRouted(rx, tx);
  return rx.channels.some((c) => c.subTxDevice === tx.name && subscribed(c));
}

type Mark = 'none' | 'ok' | 'warn' | 'partial' | 'pending';

function Cell({ mark, onClick, label }: { mark: Mark; onClick?: () => void; label: string }) {
  return (
    <td class={`cell mark-${mark}${onClick ? ' active' : ' inert'}`} data-mark={mark} title={label} onClick={onClick}>
      {mark === 'pending' ? <span class="spinner small" /> : mark === 'ok' ? '✓' : mark === 'warn' ? '⚠' : mark === 'partial' ? '◐' : ''}
    </td>
  );
}

const chanMark = (c: DanteRxChannel, tx: StreamInfo, txChannel: string): Mark =>
  danteRouted(c, tx, txChannel) ? (subscriptionHealth(c.subStatus) === 'fault' ? 'warn' : 'ok') : 'none';

type ColCell = { tx: StreamInfo; ch: number | null };

function cell(rx: Receiver, rxCh: DanteRxChannel | null, tx: StreamInfo, ch: number | null, busy: ReadonlySet<string>) {
  const txChannel = ch === null ? null : tx.txChannels[ch] ?? null;
  const rxChannel = rxCh ? rxCh.number : null;
  const key = pendingKey(rx.id, rxChannel, tx.id);
  let mark: Mark = 'none';
  let commands: ReturnType<typeof routeCommands> = [];
  if (busy.has(key)) mark = 'pending';
  else if (rx.kind === 'livewire') mark = livewireRouted(rx, tx) ? 'ok' : 'none';
  else if (rxCh && txChannel !== null) mark = chanMark(rxCh, tx, txChannel);
  else if (rxCh && txChannel === null) mark = rxCh.subTxDevice === tx.name && subscribed(rxCh) ? 'partial' : 'none';
  else if (!rxCh && txChannel !== null) mark = rx.channels.some((c) => danteRouted(c, tx, txChannel)) ? 'partial' : 'none';
  else {
    const pairs = devicePairs(rx, tx);
    const routed = pairs.filter((p) => danteRouted(p.ch, tx, p.txChannel));
    const faulty = routed.some((p) => subscriptionHealth(p.ch.subStatus) === 'fault');
    mark = pairs.length > 0 && routed.length === pairs.length ? (faulty ? 'warn' : 'ok') : routed.length > 0 ? 'partial' : 'none';
  }
  // Device-level cells and channel-to-channel cells act; mixed ones are for reference.
  if ((rxCh === null) === (txChannel === null) || rx.kind === 'livewire') {
    commands = routeCommands(rx, rxChannel, tx, txChannel, nicAddress(rx.nic));
  }
  const label = `${rxCh ? `${rx.name} · ${rxCh.name}` : rx.name} ← ${txChannel ? `${tx.name} · ${txChannel}` : tx.name}`;
  return (
    <Cell key={`${tx.id}|${ch ?? '*'}`} mark={mark} label={label}
      onClick={commands.length > 0 && mark !== 'pending'
        // The commands again at the click: the row may have been drawn before the interfaces were known.
        ? () => void runRoute(key, routeCommands(rx, rxChannel, tx, txChannel, nicAddress(rx.nic)), rx)
        : undefined} />
  );
}

function rowBadge(rx: Receiver) {
  if (rx.kind === 'livewire') return rx.stream?.destination ? 'ok' : null;
  if (rx.channels.some((c) => subscribed(c) && subscriptionHealth(c.subStatus) === 'fault')) return 'warn';
  return rx.channels.some(subscribed) ? 'ok' : null;
}

interface RowProps {
  rx: Receiver;
  cols: readonly ColCell[];
  busy: ReadonlySet<string>;
  open: boolean;
  expandable: boolean;
  onToggle: (id: string) => void;
}

/**
 * One receiver's rows of the matrix. A matrix of thousands of cells is drawn
 * again only for the receivers whose record, columns, open state or routes
 * in progress changed.
 */
class ReceiverRows extends Component<RowProps> {
  shouldComponentUpdate(next: RowProps) {
    const p = this.props;
    if (next.rx !== p.rx || next.cols !== p.cols || next.open !== p.open || next.expandable !== p.expandable) return true;
    if (next.busy === p.busy) return false;
    const prefix = `${p.rx.id}|`;
    const mine = (set: ReadonlySet<string>) => [...set].filter((k) => k.startsWith(prefix)).sort().join('\n');
    return mine(next.busy) !== mine(p.busy);
  }

  render() {
    const { rx, cols, busy, open, expandable, onToggle } = this.props;
    const badge = rowBadge(rx);
    return [
      <tr key={rx.id} class="rx-row" data-id={rx.id}>
        <th class="row-head">
          {badge && <span class={`row-badge ${badge}`} />}
          {expandable && (
            <button type="button" class="chevron" onClick={() => onToggle(rx.id)}>{open ? '▾' : '▸'}</button>
          )}
          <NetText text={rx.name || rx.ip} titled />
        </th>
        {cols.map(({ tx, ch }) => cell(rx, null, tx, ch, busy))}
      </tr>,
      ...(open ? rx.channels.map((c) => (
        <tr key={`${rx.id}|${c.number}`} class="rx-row channel" data-id={rx.id} data-channel={c.number}>
          <th class="row-head channel"><NetText text={`${c.number} ${c.name}`} titled /></th>
          {cols.map(({ tx, ch }) => cell(rx, c, tx, ch, busy))}
        </tr>
      )) : []),
    ];
  }
}

export function RouterView() {
  const t = useT();
  const all = useStore(data.streams);
  const dante = useStore(danteLists);
  const busy = useStore(pending);
  const { nic, view, colText, rowText, openCols, openRows } = useStore(routerState);
  const change = (c: Partial<ReturnType<typeof routerState.get>>) => routerState.set({ ...routerState.get(), ...c });
  const setNic = (v: string) => change({ nic: v });
  const setView = (v: RouterView) => change({ view: v });
  const setColText = (v: string) => change({ colText: v });
  const setRowText = (v: string) => change({ rowText: v });
  const setOpenCols = (v: ReadonlySet<string>) => change({ openCols: v });
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = routerScroll.top;
    el.scrollLeft = routerScroll.left;
  }, []);
  useEffect(() => void refreshDanteReceivers(), []);
  // Columns and rows stay sorted across events; only the records that changed are placed again.
  const receivers = useRef(new ReceiverList<typeof dante>()).current.of(all, dante, buildReceivers);
  const sortedCols = useRef(new KeyedRows<StreamInfo, StreamInfo>()).current
    .for(view, () => sortedColumns(view))
    .fromTable(data.streams.current());
  const sortedRows = useRef(new KeyedRows<Receiver, Receiver>()).current
    .for(view, () => sortedReceivers(view))
    .fromList(receivers);
  const cols = useMemo(() => narrowed(sortedCols, nic, colText), [sortedCols, nic, colText]);
  const rows = useMemo(() => narrowed(sortedRows, nic, rowText), [sortedRows, nic, rowText]);
  const expandable = view === 'dante';
  const toggle = (set: ReadonlySet<string>, id: string) => {
    const n = new Set(set);
    if (n.has(id)) n.delete(id);
    else n.add(id);
    return n;
  };
  // Columns in order: each transmitter, then its channels when expanded.
  const colCells = useMemo(() => {
    const out: ColCell[] = [];
    for (const tx of cols) {
      out.push({ tx, ch: null });
      if (expandable && openCols.has(tx.id)) tx.txChannels.forEach((_, i) => out.push({ tx, ch: i }));
    }
    return out;
  }, [cols, expandable, openCols]);
  const feedCounts = useMemo(
    () => colCells.map(({ tx, ch }) => (ch === null ? rows.filter((r) => feeds(r, tx)).length : 0)),
    [colCells, rows],
  );
  const toggleRow = useMemo(() => (id: string) => change({ openRows: toggle(routerState.get().openRows, id) }), []);
  return (
    <section class="view view-router">
      <div class="router-scroll" ref={scroller} onScroll={(e) => {
        const el = e.currentTarget as HTMLDivElement;
        routerScroll.top = el.scrollTop;
        routerScroll.left = el.scrollLeft;
      }}>
        <table class="matrix">
          <thead>
            <tr>
              <th class="corner">
                <div class="corner-controls">
                  <NicSelect value={nic} onChange={setNic} />
                  <select class="router-protocol" aria-label={t('router.protocol')} value={view}
                    onChange={(e) => setView((e.currentTarget as HTMLSelectElement).value as RouterView)}>
                    <option value="dante">Dante (mDNS)</option>
                    <option value="livewire">Livewire</option>
                  </select>
                  <input type="search" class="router-col-filter" placeholder={t('router.filterColumns')} value={colText}
                    onInput={(e) => setColText((e.currentTarget as HTMLInputElement).value)} />
                  <input type="search" class="router-row-filter" placeholder={t('router.filterRows')} value={rowText}
                    onInput={(e) => setRowText((e.currentTarget as HTMLInputElement).value)} />
                  {expandable && (
                    <div class="chevrons">
                      <button type="button" class="btn small all-cols" title={t('router.expandColumns')}
                        onClick={() => setOpenCols(openCols.size > 0 ? new Set() : new Set(cols.map((c) => c.id)))}>
                        {openCols.size > 0 ? '◂' : '▸'} {t('router.columns')}
                      </button>
                      <button type="button" class="btn small all-rows" title={t('router.expandRows')}
                        onClick={() => change({ openRows: openRows.size > 0 ? new Set() : new Set(rows.map((r) => r.id)) })}>
                        {openRows.size > 0 ? '▴' : '▾'} {t('router.rows')}
                      </button>
                    </div>
                  )}
                </div>
              </th>
              {colCells.map(({ tx, ch }) => (
                <th key={`${tx.id}|${ch ?? '*'}`} class={ch === null ? 'col-head' : 'col-head channel'} data-id={tx.id}>
                  <div class="col-label">
                    {ch === null && expandable && (
                      <button type="button" class="chevron" onClick={() => setOpenCols(toggle(openCols, tx.id))}>
                        {openCols.has(tx.id) ? '◂' : '▸'}
                      </button>
                    )}
                    <span class="col-name net" title={`${tx.name} · ${tx.source}`}>{shownText(ch === null ? tx.name || tx.source : tx.txChannels[ch] ?? '')}</span>
                    {ch === null && view === 'livewire' && <span class="muted">{streamAddressLabel(tx)}</span>}
                  </div>
                </th>
              ))}
            </tr>
            <tr class="feeds-row">
              <th class="feeds-label">{t('router.receivers', { n: rows.length })}</th>
              {colCells.map(({ tx, ch }, i) => (
                <th key={`${tx.id}|${ch ?? '*'}`} class="feeds" data-id={tx.id}>{feedCounts[i] > 0 ? feedCounts[i] : ''}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((rx) => (
              <ReceiverRows key={rx.id} rx={rx} cols={colCells} busy={busy} open={expandable && openRows.has(rx.id)}
                expandable={expandable} onToggle={toggleRow} />
            ))}
          </tbody>
        </table>
        {(rows.length === 0 || cols.length === 0) && <p class="empty">{t('view.router.empty')}</p>}
      </div>
    </section>
  );
}
