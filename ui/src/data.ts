// What the core has discovered, as the events and list commands deliver it.
// Each event carries the complete current list, so it replaces the old one.
import type { ClockInfo, DeviceInfo, IfaceInfo, LevelMsg, Protocol, StreamInfo } from './records';
import { Store } from './store';

export const PROTOCOLS: readonly Protocol[] = ['aes67', 'ravenna', 'livewire', 'dante'];

export const nics = new Store<IfaceInfo[]>([]);
export const streams = new Store<StreamInfo[]>([]);
export const duplicates = new Store<string[]>([]);
export const clocks = new Store<ClockInfo[]>([]);
export const devices = new Store<DeviceInfo[]>([]);
export const levels = new Store<LevelMsg | null>(null);
/** False when another program holds UDP port 5353: the mDNS filters are not offered. */
export const mdnsAvailable = new Store<boolean>(true);
