import { useMemo } from 'preact/hooks';
import { devices } from '../data';
import { useT } from '../i18n';
import { openUrl } from '../links';
import type { DeviceInfo } from '../records';
import { Store, useStore } from '../store';
import { DetailRows, NetText, NicSelect } from './parts/Controls';
import { compareIpv4, compareNames } from './streamlist';

/** The tab's interface filter and selection; they outlive a switch of tabs. */
export const devicesView = new Store<{ nic: string; selected: string | null }>({ nic: '', selected: null });

export function visibleDevices(list: readonly DeviceInfo[], nic: string): DeviceInfo[] {
  return list
    .filter((d) => !nic || d.nic === nic)
    .sort((a, b) => compareNames(a.name, b.name) || compareIpv4(a.ip, b.ip) || (a.id < b.id ? -1 : 1));
}

export function DevicesView() {
  const t = useT();
  const list = useStore(devices);
  const { nic, selected } = useStore(devicesView);
  const setNic = (v: string) => devicesView.set({ ...devicesView.get(), nic: v });
  const setSelected = (v: string) => devicesView.set({ ...devicesView.get(), selected: v });
  const shown = useMemo(() => visibleDevices(list, nic), [list, nic]);
  const current = list.find((d) => d.id === selected);
  return (
    <section class="view view-devices">
      <div class="split">
        <aside class="sidebar wide">
          <NicSelect value={nic} onChange={setNic} />
          <table class="device-table">
            <thead><tr><th>{t('clocks.name')}</th><th>{t('devices.address')}</th><th>{t('devices.vendor')}</th></tr></thead>
            <tbody>
              {shown.map((d) => (
                <tr key={d.id} data-id={d.id} class={d.id === selected ? 'selected' : ''} onClick={() => setSelected(d.id)}
                  onDblClick={() => void openUrl(d.url)}>
                  <NetText tag="td" text={d.name} titled />
                  <td>{d.ip}</td>
                  <NetText tag="td" text={d.vendor} titled />
                </tr>
              ))}
            </tbody>
          </table>
          {shown.length === 0 && <p class="empty">{t('view.devices.empty')}</p>}
        </aside>
        <div class="details">
          {current ? (
            <div class="details-panel">
              <NetText tag="h2" class="details-title selectable" text={current.name} />
              <DetailRows rows={[
                [t('devices.address'), current.ip],
                [t('devices.port'), String(current.port)],
                [t('devices.protocol'), current.secure ? 'https' : 'http'],
                [t('devices.vendor'), current.vendor],
                [t('devices.mac'), current.mac],
                [t('details.interface'), current.nic],
              ]} />
              <button type="button" class="btn primary open-webui" onClick={() => void openUrl(current.url)}>{t('devices.openWebUi')}</button>
            </div>
          ) : <p class="hint">{t('details.noneDevice')}</p>}
        </div>
      </div>
    </section>
  );
}
