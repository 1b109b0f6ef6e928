import { Component } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import * as data from '../data';
import { language, translate, useT, type Lang } from '../i18n';
import type { StreamInfo } from '../records';
import { settings } from '../settings';
import { Store, useStore } from '../store';
import { MeterRail } from './MeterRail';
import { PlayerBar } from './PlayerBar';
import { DetailRows, NetText, FilterBox, FilterTabs, NicSelect, PROTOCOL_BADGE, SortToggle, Star } from './parts/Controls';
import { VirtualList } from './parts/VirtualList';
import {
  dropCommands, resolvedMulticast, type Receiver, subscribed, subscriptionHealth,
} from './routing';
import { filterRows, itemsOf, KeyedRows, ReceiverList, rowOrder, rxRow, SortedRows } from './derive';
import { isLivewireDestination, favouriteKey, folderLabeller, nameMatches, streamAddressLabel, type Item, type RxGroup, type Row, type SortMode } from './streamlist';
import { stickyFolder, FOLDER_H, ROW_H } from './TransmittersView';
import { CHOICE_KEYS, flagChoice, saveChoice, sortChoice } from './choices';
import { favourites, loadFavourites, toggleFavourite } from './favourites';
import { arm, armAndPlay } from './player';
import {
  activeRoutes, buildReceivers, danteLists, inspectReceiver, nicAddress, pending, pendingKey, refreshDanteReceivers,
  runRoute,
} from './receivers';

/** The list's view filters and selection; they outlive a switch of tabs. */
export const rxFilter = new Store<{ nic: string; group: RxGroup; text: string; collapsed: ReadonlySet<string> }>({
  nic: '', group: 'mdns', text: '', collapsed: new Set(),
});
export const rxSelection = new Store<string | null>(null);
/** The list's scroll offset. */
export const rxScroll = new Store<number>(0);

type RxItem = Item<Receiver>;
const itemHeight = (it: RxItem) => (it.kind === 'folder' ? FOLDER_H : ROW_H);
const itemKey = (it: RxItem) => (it.kind === 'folder' ? `folder:${it.key}` : it.row.id);
export const DRAG_TYPE = 'application/x-survane-source';
const rxNic = (r: Receiver) => r.nic;
const rxKey = (r: Receiver) => favouriteKey(r.name, r.ip);

/** Rows of the Receivers list after interface, filter tab, text and favourites. */
export function receiverRows(
  list: readonly Receiver[], group: RxGroup, nic: string, text: string, favouritesOnly: boolean, favs: ReadonlySet<string>,
): Row<Receiver>[] {
  const out: Row<Receiver>[] = [];
  for (const r of list) {
    if (nic && r.nic !== nic) continue;
    if ((r.kind === 'dante' ? 'mdns' : 'livewire') !== group) continue;
    if (!nameMatches(r.name, text)) continue;
    if (favouritesOnly && !favs.has(favouriteKey(r.name, r.ip))) continue;
    // The Stream order sorts destinations by what they receive, unrouted last; Dante stays in name order.
    const streamKey = r.stream && r.stream.destination ? r.stream.destination : '';
    out.push({ id: r.id, name: r.name, source: r.ip, streamKey, item: r });
  }
  return out;
}

/** Candidate sources of a receiver's Compatible Streams. */
export function compatibleStreams(rx: Receiver, streams: readonly StreamInfo[]): { dante: StreamInfo[]; flows: StreamInfo[] } {
  const sources = streams.filter((s) => !isLivewireDestination(s));
  const flows = sources.filter((s) => s.protocol !== 'dante' && resolvedMulticast(s));
  if (rx.kind === 'livewire') return { dante: [], flows };
  // A device never subscribes to itself.
  return { dante: sources.filter((s) => s.protocol === 'dante' && s.txChannels.length > 0 && s.source !== rx.ip), flows };
}

function dropSource(ev: DragEvent): { streamId: string; channel: number } | null {
  try {
    const v = JSON.parse(ev.dataTransfer?.getData(DRAG_TYPE) || 'null') as { streamId?: unknown; channel?: unknown } | null;
    return v && typeof v.streamId === 'string' && typeof v.channel === 'number' ? { streamId: v.streamId, channel: v.channel } : null;
  } catch {
    return null;
  }
}

function RoutingList({ rx }: { rx: Receiver }) {
  const t = useT();
  const routes = useStore(activeRoutes)[rx.id] ?? [];
  const busy = useStore(pending);
  const all = useStore(data.streams);
  const drop = (rxChannel: number | null) => (ev: DragEvent) => {
    ev.preventDefault();
    const src = dropSource(ev);
    const tx = src && all.find((s) => s.id === src.streamId);
    if (!src || !tx) return;
    const txChannel = tx.protocol === 'dante' ? tx.txChannels[src.channel] ?? null : null;
    void runRoute(pendingKey(rx.id, rxChannel, tx.id), dropCommands(rx, rxChannel, tx, txChannel, nicAddress(rx.nic)), rx);
  };
  const over = (ev: DragEvent) => {
    if (ev.dataTransfer?.types.includes(DRAG_TYPE)) ev.preventDefault();
  };
  const spinning = (rxChannel: number | null) => [...busy].some((k) => k.startsWith(`${rx.id}|${rxChannel ?? '*'}|`));
  if (rx.kind === 'livewire') {
    const d = rx.stream!;
    const src = d.destination ? all.find((s) => !isLivewireDestination(s) && s.destination === d.destination && s.port === d.port) : undefined;
    const routed = d.destination ? (src ? `${src.name} (${streamAddressLabel(src)})` : `${d.destination}:${d.port}`) : t('routing.none');
    return (
      <ul class="routing-list">
        <li class="routing-row" data-channel="1+2" onDragOver={over} onDrop={drop(null)}>
          <span class="rx-ch">{t('routing.stereo')}</span>
          <NetText class="rx-sub selectable" text={routed} titled />
          {spinning(null) && <span class="spinner small" />}
        </li>
      </ul>
    );
  }
  return (
    <ul class="routing-list">
      {rx.channels.map((c) => {
        const foreign = routes.find((r) => r.rxChannelNumber === c.number && r.foreign);
        const health = subscribed(c) ? subscriptionHealth(c.subStatus) : null;
        const text = foreign
          ? `${foreign.sourceAddress}:${foreign.sourcePort}`
          : subscribed(c) ? `${c.subTxChannel}@${c.subTxDevice}` : t('routing.none');
        return (
          <li key={c.number} class="routing-row" data-channel={c.number} onDragOver={over} onDrop={drop(c.number)}>
            <span class="rx-num">{c.number}</span>
            <NetText class="rx-ch selectable" text={c.name} titled />
            <NetText class="rx-sub selectable" text={text} titled />
            {spinning(c.number) ? <span class="spinner small" />
              : health === 'fault' ? <span class="mark warn" title={c.subStatus}>⚠</span>
                : health === 'ok' || foreign ? <span class="mark ok">✓</span> : null}
          </li>
        );
      })}
    </ul>
  );
}

function channelRow(s: StreamInfo, i: number, label: string) {
  return (
    <li
      key={i}
      class="compat-channel"
      draggable
      data-stream={s.id}
      data-channel={i}
      onDragStart={(ev) => {
        ev.dataTransfer?.setData(DRAG_TYPE, JSON.stringify({ streamId: s.id, channel: i }));
        if (ev.dataTransfer) ev.dataTransfer.effectAllowed = 'link';
      }}
      onClick={() => arm(s.id, i, i)}
      onDblClick={() => void armAndPlay(s.id, i, i)}
    >
      <NetText text={label} titled />
    </li>
  );
}

/** One candidate source with its channels; drawn again only when its record or the language changes. */
class CompatBlock extends Component<{ s: StreamInfo; numbered: boolean; lang: Lang }> {
  shouldComponentUpdate(next: CompatBlock['props']) {
    return next.s !== this.props.s || next.numbered !== this.props.numbered || next.lang !== this.props.lang;
  }

  render() {
    const { s, numbered, lang } = this.props;
    const names = numbered
      ? Array.from({ length: Math.max(1, s.channels) }, (_, i) => translate(lang, 'routing.channel', { n: i + 1 }))
      : s.txChannels;
    return (
      <li class="compat-stream">
        <div class="compat-head">
          <NetText class="row-name" text={s.name || s.source} titled />
          <span class={`badge proto ${s.protocol}`}>{PROTOCOL_BADGE[s.protocol]}</span>
        </div>
        <ul>{names.map((n, i) => channelRow(s, i, n))}</ul>
      </li>
    );
  }
}

function CompatibleStreams({ rx }: { rx: Receiver }) {
  const t = useT();
  const lang = useStore(language);
  const all = useStore(data.streams);
  const { dante, flows } = useMemo(() => compatibleStreams(rx, all), [rx, all]);
  return (
    <div class="compatible">
      <h3>{t('routing.compatible')}</h3>
      <ul class="compat-list">
        {dante.map((s) => <CompatBlock key={s.id} s={s} numbered={false} lang={lang} />)}
        {rx.kind === 'dante' && flows.length > 0 && <li class="compat-section">{t('routing.flows')}</li>}
        {flows.map((s) => <CompatBlock key={s.id} s={s} numbered lang={lang} />)}
      </ul>
      {dante.length + flows.length === 0 && <p class="empty">{t('routing.noCompatible')}</p>}
    </div>
  );
}

export function ReceiversView() {
  const t = useT();
  const all = useStore(data.streams);
  const dante = useStore(danteLists);
  const devs = useStore(data.devices);
  const mdns = useStore(data.mdnsAvailable);
  const doc = useStore(settings);
  const favs = useStore(favourites);
  const f = useStore(rxFilter);
  const selected = useStore(rxSelection);
  useEffect(() => {
    void loadFavourites();
    void refreshDanteReceivers();
  }, []);
  // A list drawn anew (back from another tab) brings the selection into view.
  const [revealed] = useState(() => rxSelection.get());
  const sort = sortChoice(doc, CHOICE_KEYS.rxSort);
  const favouritesOnly = flagChoice(doc, CHOICE_KEYS.rxFavouritesOnly);
  const group: RxGroup = !mdns && f.group === 'mdns' ? 'livewire' : f.group;
  // Receivers and their sorted rows are kept across events; only what changed is placed again.
  const receivers = useRef(new ReceiverList<typeof dante>()).current.of(all, dante, buildReceivers);
  const sortedRows = useRef(new KeyedRows<Receiver, Row<Receiver>>()).current
    .for(`${group}|${sort}`, () => new SortedRows(
      (r: Receiver) => ((r.kind === 'dante' ? 'mdns' : 'livewire') === group ? rxRow(r) : null), rowOrder(sort, 'name')))
    .fromList(receivers);
  const favSet = useMemo(() => new Set(favs.receivers), [favs]);
  const badges = useMemo(() => {
    const c = { mdns: 0, livewire: 0 };
    for (const r of receivers) if (!f.nic || r.nic === f.nic) c[r.kind === 'dante' ? 'mdns' : 'livewire']++;
    return c;
  }, [receivers, f.nic]);
  const rows = useMemo(
    () => filterRows(sortedRows, { nic: f.nic, text: f.text, favouritesOnly, favourites: favSet, nicOf: rxNic, keyOf: rxKey }),
    [sortedRows, f.nic, f.text, favouritesOnly, favSet],
  );
  const folderLabel = useMemo(() => folderLabeller(all, devs), [sort === 'ip' ? all : null, devs]);
  const marked = useMemo(() => new Set(selected ? [selected] : []), [selected]);
  const items = useMemo(
    () => itemsOf(rows, sort, { collapsed: f.collapsed, folderLabel, marked }),
    [rows, sort, f.collapsed, folderLabel, sort === 'ip' ? marked : null],
  );
  const current = receivers.find((r) => r.id === selected);
  const setF = (changes: Partial<typeof f>) => rxFilter.set({ ...rxFilter.get(), ...changes });
  const tabs = [
    ...(mdns ? [{ id: 'mdns' as const, label: t('filter.mdns'), count: badges.mdns }] : []),
    { id: 'livewire' as const, label: t('filter.livewire'), count: badges.livewire },
  ];
  const render = (it: RxItem) => {
    if (it.kind === 'folder') {
      return (
        <button type="button" class={`folder${it.collapsed ? ' collapsed' : ''}${it.marked ? ' marked' : ''}`} data-folder={it.key}
          aria-expanded={!it.collapsed}
          onClick={() => {
            const next = new Set(f.collapsed);
            if (next.has(it.key)) next.delete(it.key);
            else next.add(it.key);
            setF({ collapsed: next });
          }}>
          <span class="chevron">{it.collapsed ? '▸' : '▾'}</span>
          <span class="folder-label">{it.label}</span>
          {it.label !== it.key && <span class="folder-ip">{it.key}</span>}
          <span class="badge count">{it.count}</span>
        </button>
      );
    }
    const r = it.row.item;
    const key = favouriteKey(r.name, r.ip);
    // The IP and Stream modes show what a Livewire destination receives, as the
    // Transmitters list shows a stream's address; a Dante receiver has no single stream.
    const d = sort !== 'name' ? r.stream : null;
    const second = d ? (d.destination ? streamAddressLabel(d) : t('routing.none')) : r.ip;
    const title = d && d.destination && second !== d.destination ? `${second} · ${d.destination}` : undefined;
    const count = r.kind === 'dante' ? r.channels.length : 2;
    return (
      <div role="listitem" class={`stream-row${r.id === selected ? ' selected' : ''}`} data-id={r.id}
        onClick={() => {
          rxSelection.set(r.id);
          void inspectReceiver(r);
        }}>
        <div class="line1">
          <NetText class="row-name" text={r.name || r.ip} titled />
          <span class={`badge proto ${r.kind}`}>{r.kind === 'dante' ? 'Dante' : 'Livewire'}</span>
        </div>
        <div class="line2">
          <span class="row-address selectable" title={title}>{second}</span>
          <span class="row-rate">{r.sampleRate ? `${r.sampleRate} Hz` : ''}</span>
          <Star on={favSet.has(key)} onToggle={() => void toggleFavourite('receivers', key)} />
          <span class="row-channels">{t('views.channelsShort', { n: count })}</span>
          <span class="row-nic">{r.nic}</span>
        </div>
      </div>
    );
  };
  return (
    <section class="view view-receivers monitor-layout">
      <div class="monitor-main">
        <PlayerBar />
        <div class="split">
          <aside class="sidebar">
            <NicSelect value={f.nic} onChange={(nic) => setF({ nic })} />
            <FilterBox placeholder={t('filter.receivers')} value={f.text} onInput={(text) => setF({ text })}
              favouritesOnly={favouritesOnly} onFavourites={() => saveChoice(CHOICE_KEYS.rxFavouritesOnly, !favouritesOnly)} />
            <FilterTabs tabs={tabs} value={group} onChange={(g) => setF({ group: g })} />
            <div class="list-head">
              <span class="spacer" />
              <SortToggle mode={sort} onChange={(m: SortMode) => saveChoice(CHOICE_KEYS.rxSort, m)} />
            </div>
            <VirtualList class="stream-list" label={t('tabs.receivers')} items={items} height={itemHeight} keyOf={itemKey}
              render={render} stickyHeader={sort === 'ip' ? stickyFolder : undefined} scroll={rxScroll} reveal={revealed} />
            {items.length === 0 && <p class="empty">{t('view.receivers.empty')}</p>}
          </aside>
          <div class="details rx-details">
            {current ? (
              <>
                <div class="details-panel">
                  <NetText tag="h2" class="details-title selectable" text={current.name} />
                  <DetailRows rows={[
                    [t('details.channels'), String(current.kind === 'dante' ? current.channels.length : 2)],
                    [t('details.sampleRate'), current.sampleRate ? String(current.sampleRate) : '—'],
                    [t('details.source'), current.ip],
                    [t('details.interface'), current.nic],
                  ]} />
                  <h3>{t('routing.title')}</h3>
                  <RoutingList rx={current} />
                </div>
                <CompatibleStreams rx={current} />
              </>
            ) : <p class="hint">{t('details.noneRx')}</p>}
          </div>
        </div>
      </div>
      <MeterRail />
    </section>
  );
}
