import './views.css';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import * as data from '../data';
import { useT } from '../i18n';
import type { StreamInfo } from '../records';
import { settings } from '../settings';
import { useStore } from '../store';
import { FilterBox, FilterTabs, NetText, NicSelect, PROTOCOL_BADGE, SortToggle, Star } from './parts/Controls';
import { MeterRail } from './MeterRail';
import { PlayerBar } from './PlayerBar';
import { StreamDetails } from './parts/StreamDetails';
import { VirtualList } from './parts/VirtualList';
import { filterRows, itemsOf, KeyedRows, rowOrder, SortedRows, txRow } from './derive';
import {
  favouriteKey, folderLabeller, nextDuplicate, streamAddressLabel, txBadges, txGroupOf,
  type Item, type Row, type SortMode, type TxGroup,
} from './streamlist';
import { CHOICE_KEYS, flagChoice, saveChoice, sortChoice } from './choices';
import { favourites, loadFavourites, toggleFavourite } from './favourites';
import { arm, armAndPlay } from './player';
import { Store } from '../store';

export const ROW_H = 46;
export const FOLDER_H = 28;

/** The list's view filters and selection; they outlive a switch of tabs. */
export const txFilter = new Store<{ nic: string; group: TxGroup; text: string; collapsed: ReadonlySet<string> }>({
  nic: '', group: 'sap', text: '', collapsed: new Set(),
});
export const txSelection = new Store<string | null>(null);
/** The list's scroll offset. */
export const txScroll = new Store<number>(0);

type TxItem = Item<StreamInfo>;
const itemHeight = (it: TxItem) => (it.kind === 'folder' ? FOLDER_H : ROW_H);
const itemKey = (it: TxItem) => (it.kind === 'folder' ? `folder:${it.key}` : it.row.id);
const txNic = (s: StreamInfo) => s.nic;
const txKey = (s: StreamInfo) => favouriteKey(s.name, s.source);

export function TransmittersView() {
  const t = useT();
  const all = useStore(data.streams);
  const dups = useStore(data.duplicates);
  const devs = useStore(data.devices);
  const mdns = useStore(data.mdnsAvailable);
  const doc = useStore(settings);
  const favs = useStore(favourites);
  const f = useStore(txFilter);
  const selected = useStore(txSelection);
  // A list drawn anew (back from another tab) brings the selection into view.
  const [reveal, setReveal] = useState<string | null>(() => txSelection.get());
  useEffect(() => void loadFavourites(), []);

  const sort = sortChoice(doc, CHOICE_KEYS.txSort);
  const favouritesOnly = flagChoice(doc, CHOICE_KEYS.txFavouritesOnly);
  const group: TxGroup = !mdns && f.group === 'mdns' ? 'sap' : f.group;
  const favSet = useMemo(() => new Set(favs.transmitters), [favs]);
  const dupSet = useMemo(() => new Set(dups), [dups]);
  const badges = useMemo(() => txBadges(all, f.nic), [all, f.nic]);
  // The filter tab's rows stay sorted across events: only changed records are placed again.
  const sorted = useRef(new KeyedRows<StreamInfo, Row<StreamInfo>>()).current
    .for(`${group}|${sort}`, () => new SortedRows((s) => (txGroupOf(s.protocol) === group ? txRow(s) : null), rowOrder(sort, 'stream')))
    .fromTable(data.streams.current());
  const rows = useMemo(
    () => filterRows(sorted, { nic: f.nic, text: f.text, favouritesOnly, favourites: favSet, nicOf: txNic, keyOf: txKey }),
    [sorted, f.nic, f.text, favouritesOnly, favSet],
  );
  const folderLabel = useMemo(() => folderLabeller(all, devs), [sort === 'ip' ? all : null, devs]);
  const marked = useMemo(() => {
    const m = new Set(dupSet);
    if (selected) m.add(selected);
    return m;
  }, [dupSet, selected]);
  const items = useMemo(
    () => itemsOf(rows, sort, { collapsed: f.collapsed, folderLabel, marked }),
    [rows, sort, f.collapsed, folderLabel, sort === 'ip' ? marked : null],
  );
  const current = data.streams.byId(selected);

  const setF = (changes: Partial<typeof f>) => txFilter.set({ ...txFilter.get(), ...changes });
  const toggleFolder = (key: string) => {
    const next = new Set(f.collapsed);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setF({ collapsed: next });
  };
  const stepDuplicate = () => {
    const listed = new Set(all.map((s) => s.id));
    const id = nextDuplicate(dups, listed, selected);
    const s = id === null ? undefined : all.find((x) => x.id === id);
    if (!s) return;
    // Bring the stream into view: its filter tab, its folder open, no filter or favourites switch hiding it.
    const collapsed = new Set(f.collapsed);
    collapsed.delete(s.source);
    setF({
      group: txGroupOf(s.protocol), collapsed,
      nic: f.nic && f.nic !== s.nic ? '' : f.nic,
      text: f.text && !s.name.toLowerCase().includes(f.text.trim().toLowerCase()) ? '' : f.text,
    });
    if (favouritesOnly && !favSet.has(favouriteKey(s.name, s.source))) saveChoice(CHOICE_KEYS.txFavouritesOnly, false);
    txSelection.set(s.id);
    arm(s.id);
    setReveal(s.id);
  };

  const tabs = [
    { id: 'sap' as const, label: t('filter.sap'), count: badges.sap },
    ...(mdns ? [{ id: 'mdns' as const, label: t('filter.mdns'), count: badges.mdns }] : []),
    { id: 'livewire' as const, label: t('filter.livewire'), count: badges.livewire },
  ];

  const render = (it: TxItem) => {
    if (it.kind === 'folder') {
      return (
        <button
          type="button"
          class={`folder${it.collapsed ? ' collapsed' : ''}${it.marked ? ' marked' : ''}`}
          aria-expanded={!it.collapsed}
          data-folder={it.key}
          onClick={() => toggleFolder(it.key)}
        >
          <span class="chevron">{it.collapsed ? '▸' : '▾'}</span>
          <span class="folder-label">{it.label}</span>
          {it.label !== it.key && <span class="folder-ip">{it.key}</span>}
          <span class="badge count">{it.count}</span>
        </button>
      );
    }
    const s = it.row.item;
    const key = favouriteKey(s.name, s.source);
    const second = sort === 'name' ? s.source : streamAddressLabel(s);
    const title = sort !== 'name' && second !== s.destination ? `${second} · ${s.destination}` : undefined;
    return (
      <div
        role="listitem"
        class={`stream-row${s.id === selected ? ' selected' : ''}${dupSet.has(s.id) ? ' duplicate' : ''}`}
        data-id={s.id}
        onClick={() => {
          txSelection.set(s.id);
          arm(s.id);
        }}
        onDblClick={() => {
          txSelection.set(s.id);
          void armAndPlay(s.id);
        }}
      >
        <div class="line1">
          <NetText class="row-name" text={s.name || s.source} titled />
          <span class={`badge proto ${s.protocol}`}>{PROTOCOL_BADGE[s.protocol] ?? s.protocol}</span>
          {s.redundant && <span class="badge st2022">ST 2022-7</span>}
        </div>
        <div class="line2">
          <span class="row-address selectable" title={title}>{second}</span>
          <Star on={favSet.has(key)} onToggle={() => void toggleFavourite('transmitters', key)} />
          <span class="row-channels">{t('views.channelsShort', { n: s.channels })}</span>
          <span class="row-nic">{s.nic}</span>
        </div>
      </div>
    );
  };

  return (
    <section class="view view-transmitters monitor-layout">
      <div class="monitor-main">
        <PlayerBar />
        <div class="split">
          <aside class="sidebar">
            <NicSelect value={f.nic} onChange={(nic) => setF({ nic })} />
            <FilterBox
              placeholder={t('filter.transmitters')}
              value={f.text}
              onInput={(text) => setF({ text })}
              favouritesOnly={favouritesOnly}
              onFavourites={() => saveChoice(CHOICE_KEYS.txFavouritesOnly, !favouritesOnly)}
            />
            <FilterTabs tabs={tabs} value={group} onChange={(g) => setF({ group: g })} />
            <div class="list-head">
              {dups.length > 0 && (
                <button type="button" class="badge duplicates" title={t('views.duplicatesTitle')} onClick={stepDuplicate}>
                  DUPLICATES
                </button>
              )}
              <span class="spacer" />
              <SortToggle mode={sort} onChange={(m: SortMode) => saveChoice(CHOICE_KEYS.txSort, m)} />
            </div>
            <VirtualList
              class="stream-list"
              label={t('tabs.transmitters')}
              items={items}
              height={itemHeight}
              keyOf={itemKey}
              render={render}
              reveal={reveal}
              scroll={txScroll}
              stickyHeader={sort === 'ip' ? stickyFolder : undefined}
            />
            {items.length === 0 && <p class="empty">{t('view.transmitters.empty')}</p>}
          </aside>
          <div class="details">
            {current ? <StreamDetails stream={current} /> : <p class="hint">{t('details.none')}</p>}
          </div>
        </div>
      </div>
      <MeterRail />
    </section>
  );
}

/** The folder header of the row at the top; none while a header is itself at the top. */
export function stickyFolder<T>(it: Item<T>, index: number, items: readonly Item<T>[]): Item<T> | null {
  if (it.kind === 'folder') return null;
  for (let i = index; i >= 0; i--) if (items[i].kind === 'folder') return items[i];
  return null;
}
