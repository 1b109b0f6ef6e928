import { useMemo } from 'preact/hooks';
import { clocks, streams } from '../data';
import { useT } from '../i18n';
import type { ClockInfo, ClockProtocol, StreamInfo } from '../records';
import { Store, useStore } from '../store';
import { ClockRefusals } from './parts/ClockRefusals';
import { DetailRows, NetText, NicSelect } from './parts/Controls';
import { detailRows } from './nettext';
import { compareIpv4, compareNames } from './streamlist';

export const CLOCK_CHIPS: readonly { id: ClockProtocol; label: string }[] = [
  { id: 'ptpv1', label: 'PTPv1' },
  { id: 'ptpv2', label: 'PTPv2' },
  { id: 'livewire', label: 'Livewire' },
];

/** The tab's interface filter, chips and selection; they outlive a switch of tabs. */
export const clocksView = new Store<{ nic: string; on: ReadonlySet<ClockProtocol>; selected: string | null }>({
  nic: '', on: new Set(['ptpv1', 'ptpv2', 'livewire']), selected: null,
});

/** Clocks on the interface whose protocol chip is on, by the name shown, then source. */
export function visibleClocks(
  list: readonly ClockInfo[], nic: string, on: ReadonlySet<ClockProtocol>, nameOf: (c: ClockInfo) => string = (c) => c.name,
): ClockInfo[] {
  return list
    .filter((c) => (!nic || c.nic === nic) && on.has(c.protocol))
    .sort((a, b) => compareNames(nameOf(a), nameOf(b)) || compareIpv4(a.source, b.source) || (a.id < b.id ? -1 : 1));
}

/**
 * The name a clock shows. The core names a Livewire clock master by its
 * address; its node names itself in the "Terminal" row of the Livewire
 * records it advertises, so once they have arrived the master shows that name.
 */
export function clockNamer(streams: readonly StreamInfo[]): (c: ClockInfo) => string {
  const nodes = new Map<string, string>();
  for (const s of streams) {
    if (s.protocol !== 'livewire') continue;
    const terminal = s.detail.find(([label]) => label === 'Terminal')?.[1];
    if (terminal && !nodes.has(s.source)) nodes.set(s.source, terminal);
  }
  return (c) => (c.protocol === 'livewire' ? nodes.get(c.source) ?? c.name : c.name);
}

/** A Livewire clock shows its priority in the domain column. */
function domainText(c: ClockInfo): string {
  if (c.protocol !== 'livewire') return String(c.domain);
  return c.detail.find(([label]) => /^priority$/i.test(label))?.[1] ?? '';
}

export function ClocksView() {
  const t = useT();
  const list = useStore(clocks);
  const all = useStore(streams);
  const nameOf = useMemo(() => clockNamer(all), [all]);
  const { nic, on, selected } = useStore(clocksView);
  const setNic = (v: string) => clocksView.set({ ...clocksView.get(), nic: v });
  const setOn = (v: ReadonlySet<ClockProtocol>) => clocksView.set({ ...clocksView.get(), on: v });
  const setSelected = (v: string) => clocksView.set({ ...clocksView.get(), selected: v });
  const shown = useMemo(() => visibleClocks(list, nic, on, nameOf), [list, nic, on, nameOf]);
  const counts = useMemo(() => {
    const c: Record<ClockProtocol, number> = { ptpv1: 0, ptpv2: 0, livewire: 0 };
    for (const x of list) if (!nic || x.nic === nic) c[x.protocol] = (c[x.protocol] ?? 0) + 1;
    return c;
  }, [list, nic]);
  const current = list.find((c) => c.id === selected);
  return (
    <section class="view view-clocks">
      <div class="split">
        <aside class="sidebar wide">
          <NicSelect value={nic} onChange={setNic} />
          <div class="chips">
            {CLOCK_CHIPS.map((chip) => (
              <button key={chip.id} type="button" class={on.has(chip.id) ? 'chip on' : 'chip'} data-protocol={chip.id}
                aria-pressed={on.has(chip.id)}
                onClick={() => {
                  const n = new Set(on);
                  if (n.has(chip.id)) n.delete(chip.id);
                  else n.add(chip.id);
                  setOn(n);
                }}>
                {chip.label} <span class="badge count">{counts[chip.id]}</span>
              </button>
            ))}
          </div>
          <ClockRefusals />
          <table class="clock-table">
            <thead>
              <tr><th>{t('clocks.name')}</th><th>{t('clocks.domain')}</th><th>{t('clocks.source')}</th><th>{t('details.interface')}</th></tr>
            </thead>
            <tbody>
              {shown.map((c) => (
                <tr key={c.id} data-id={c.id} class={c.id === selected ? 'selected' : ''} onClick={() => setSelected(c.id)}>
                  <NetText tag="td" text={nameOf(c)} titled />
                  <td>{domainText(c)}</td>
                  <td>{c.source}</td>
                  <td>{c.nic}</td>
                </tr>
              ))}
            </tbody>
          </table>
          {shown.length === 0 && <p class="empty">{t('view.clocks.empty')}</p>}
        </aside>
        <div class="details">
          {current ? (
            <div class="details-panel">
              <NetText tag="h2" class="details-title selectable" text={nameOf(current)} />
              <DetailRows rows={[
                [t('clocks.protocol'), CLOCK_CHIPS.find((c) => c.id === current.protocol)?.label ?? current.protocol],
                [t('clocks.source'), current.source],
                [t('details.interface'), current.nic],
                ...detailRows(current.detail, t),
              ]} />
            </div>
          ) : <p class="hint">{t('details.noneClock')}</p>}
        </div>
      </div>
    </section>
  );
}
