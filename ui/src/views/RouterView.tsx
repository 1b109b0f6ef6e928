import { useEffect, useMemo, useState } from 'preact/hooks';
import * as data from '../data';
import { useT } from '../i18n';
import type { DanteRxChannel, StreamInfo } from '../records';
import { useStore } from '../store';
import { NicSelect } from './parts/Controls';
import {
  danteRouted, devicePairs, livewireRouted, resolvedMulticast, type Receiver, routeCommands, subscribed,
  subscriptionHealth,
} from './routing';
import { compareNames, isLivewireDestination, nameMatches, streamAddressLabel } from './streamlist';
import { buildReceivers, danteLists, nicAddress, pending, pendingKey, refreshDanteReceivers, runRoute } from './viewstate';

export type RouterView = 'dante' | 'livewire';

/** Columns of a view: Dante transmitters, or everything a Livewire destination can take except Dante. */
export function routerColumns(streams: readonly StreamInfo[], view: RouterView, nic: string, text: string): StreamInfo[] {
  return streams
    .filter((s) => (!nic || s.nic === nic) && nameMatches(s.name, text) && !isLivewireDestination(s))
    .filter((s) => (view === 'dante' ? s.protocol === 'dante' && s.txChannels.length > 0 : s.protocol !== 'dante' && resolvedMulticast(s)))
    .sort((a, b) => compareNames(a.name, b.name) || (a.id < b.id ? -1 : 1));
}

export function routerRows(receivers: readonly Receiver[], view: RouterView, nic: string, text: string): Receiver[] {
  return receivers
    .filter((r) => (!nic || r.nic === nic) && nameMatches(r.name, text) && r.kind === (view === 'dante' ? 'dante' : 'livewire'))
    .sort((a, b) => compareNames(a.name, b.name) || (a.id < b.id ? -1 : 1));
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

export function RouterView() {
  const t = useT();
  const all = useStore(data.streams);
  const dante = useStore(danteLists);
  const busy = useStore(pending);
  const [nic, setNic] = useState('');
  const [view, setView] = useState<RouterView>('dante');
  const [colText, setColText] = useState('');
  const [rowText, setRowText] = useState('');
  const [openCols, setOpenCols] = useState<ReadonlySet<string>>(new Set());
  const [openRows, setOpenRows] = useState<ReadonlySet<string>>(new Set());
  useEffect(() => void refreshDanteReceivers(), []);
  const receivers = useMemo(() => buildReceivers(all, dante), [all, dante]);
  const cols = useMemo(() => routerColumns(all, view, nic, colText), [all, view, nic, colText]);
  const rows = useMemo(() => routerRows(receivers, view, nic, rowText), [receivers, view, nic, rowText]);
  const expandable = view === 'dante';
  const toggle = (set: ReadonlySet<string>, id: string) => {
    const n = new Set(set);
    if (n.has(id)) n.delete(id);
    else n.add(id);
    return n;
  };
  // Columns in order: each transmitter, then its channels when expanded.
  const colCells: { tx: StreamInfo; ch: number | null }[] = [];
  for (const tx of cols) {
    colCells.push({ tx, ch: null });
    if (expandable && openCols.has(tx.id)) tx.txChannels.forEach((_, i) => colCells.push({ tx, ch: i }));
  }
  const cell = (rx: Receiver, rxCh: DanteRxChannel | null, tx: StreamInfo, ch: number | null) => {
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
        onClick={commands.length > 0 && mark !== 'pending' ? () => void runRoute(key, commands, rx) : undefined} />
    );
  };
  const rowBadge = (rx: Receiver) => {
    if (rx.kind === 'livewire') return rx.stream?.destination ? 'ok' : null;
    if (rx.channels.some((c) => subscribed(c) && subscriptionHealth(c.subStatus) === 'fault')) return 'warn';
    return rx.channels.some(subscribed) ? 'ok' : null;
  };
  return (
    <section class="view view-router">
      <div class="router-scroll">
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
                        onClick={() => setOpenRows(openRows.size > 0 ? new Set() : new Set(rows.map((r) => r.id)))}>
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
                    <span title={`${tx.name} · ${tx.source}`}>{ch === null ? tx.name || tx.source : tx.txChannels[ch]}</span>
                    {ch === null && view === 'livewire' && <span class="muted">{streamAddressLabel(tx)}</span>}
                  </div>
                </th>
              ))}
            </tr>
            <tr class="feeds-row">
              <th class="feeds-label">{t('router.receivers', { n: rows.length })}</th>
              {colCells.map(({ tx, ch }) => {
                const n = ch === null ? rows.filter((r) => feeds(r, tx)).length : 0;
                return <th key={`${tx.id}|${ch ?? '*'}`} class="feeds" data-id={tx.id}>{n > 0 ? n : ''}</th>;
              })}
            </tr>
          </thead>
          <tbody>
            {rows.map((rx) => {
              const badge = rowBadge(rx);
              const open = expandable && openRows.has(rx.id);
              return [
                <tr key={rx.id} class="rx-row" data-id={rx.id}>
                  <th class="row-head">
                    {badge && <span class={`row-badge ${badge}`} />}
                    {expandable && (
                      <button type="button" class="chevron" onClick={() => setOpenRows(toggle(openRows, rx.id))}>{open ? '▾' : '▸'}</button>
                    )}
                    <span>{rx.name || rx.ip}</span>
                  </th>
                  {colCells.map(({ tx, ch }) => cell(rx, null, tx, ch))}
                </tr>,
                ...(open ? rx.channels.map((c) => (
                  <tr key={`${rx.id}|${c.number}`} class="rx-row channel" data-id={rx.id} data-channel={c.number}>
                    <th class="row-head channel"><span>{`${c.number} ${c.name}`}</span></th>
                    {colCells.map(({ tx, ch }) => cell(rx, c, tx, ch))}
                  </tr>
                )) : []),
              ];
            })}
          </tbody>
        </table>
        {(rows.length === 0 || cols.length === 0) && <p class="empty">{t('view.router.empty')}</p>}
      </div>
    </section>
  );
}
