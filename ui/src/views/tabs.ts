import type { TextKey } from '../i18n';
import { Store } from '../store';

export type TabId = 'transmitters' | 'receivers' | 'router' | 'clocks' | 'devices';

export const TABS: readonly { id: TabId; label: TextKey }[] = [
  { id: 'transmitters', label: 'tabs.transmitters' },
  { id: 'receivers', label: 'tabs.receivers' },
  { id: 'router', label: 'tabs.router' },
  { id: 'clocks', label: 'tabs.clocks' },
  { id: 'devices', label: 'tabs.devices' },
];

export const activeTab = new Store<TabId>('transmitters');
