// What the core has discovered, as the events and list commands deliver it.
// Each event carries the complete current list, so it replaces the old one;
// the stream table keeps the records that did not change (see TableStore).
import type { ClockInfo, DeviceInfo, IfaceInfo, LevelMsg, ListenerError, Protocol, StreamInfo } from './records';
import { Store } from './store';
import { sameJson, TableStore } from './table';

export const PROTOCOLS: readonly Protocol[] = ['aes67', 'ravenna', 'livewire', 'dante'];

export const nics = new Store<IfaceInfo[]>([]);
export const streams = new TableStore<StreamInfo>();
// The other lists are small: a list equal to the current one is no change.
export const duplicates = new Store<string[]>([], sameJson);
export const clocks = new Store<ClockInfo[]>([], sameJson);
/** The clock listeners that cannot listen, while that lasts. */
export const clockErrors = new Store<ListenerError[]>([], sameJson);
export const devices = new Store<DeviceInfo[]>([], sameJson);
export const levels = new Store<LevelMsg | null>(null);
/** False when another program holds UDP port 5353: the mDNS filters are not offered. */
export const mdnsAvailable = new Store<boolean>(true);
