// Which command a routing gesture runs: a drop on a routing-list channel or
// a click on a Router cell, for each kind of receiver and source.
import type { Commands } from '../bridge';
import type { DanteRxChannel, StreamInfo } from '../records';
import { destinationNumber, ipv4Number } from './streamlist';

export type ReceiverKind = 'dante' | 'livewire';

/** A receiver as the Receivers tab and the Router show it. */
export interface Receiver {
  id: string;
  kind: ReceiverKind;
  name: string;
  ip: string;
  nic: string;
  sampleRate: number;
  channels: DanteRxChannel[];
  /** The destination record of a Livewire receiver. */
  stream: StreamInfo | null;
}

export type RouteCommand =
  | { cmd: 'dante_subscribe'; args: Commands['dante_subscribe']['args'] }
  | { cmd: 'dante_unsubscribe'; args: Commands['dante_unsubscribe']['args'] }
  | { cmd: 'dante_subscribe_foreign'; args: Commands['dante_subscribe_foreign']['args'] }
  | { cmd: 'livewire_route'; args: Commands['livewire_route']['args'] };

export function isMulticast(address: string): boolean {
  const n = ipv4Number(address);
  return !Number.isNaN(n) && n >= 224 * 2 ** 24 && n < 240 * 2 ** 24;
}

/** A stream whose multicast destination and port are known. */
export const resolvedMulticast = (s: StreamInfo) => isMulticast(s.destination) && s.port > 0;

/** The receiver channel is subscribed to this Dante transmitter channel. */
export function danteRouted(ch: DanteRxChannel, tx: StreamInfo, txChannel: string): boolean {
  return ch.subTxDevice === tx.name && ch.subTxChannel === txChannel;
}

/** The Livewire destination currently receives this stream. */
export function livewireRouted(rx: Receiver, tx: StreamInfo): boolean {
  const d = rx.stream;
  return !!d && d.destination !== '' && d.destination === tx.destination && d.port === tx.port;
}

/**
 * Pairs of a device-level Dante cell: receive channels and transmit channels
 * matched by position (the first receive channel takes the first transmit
 * channel, and so on), as far as both reach.
 */
export function devicePairs(rx: Receiver, tx: StreamInfo): { ch: DanteRxChannel; txChannel: string }[] {
  const n = Math.min(rx.channels.length, tx.txChannels.length);
  return Array.from({ length: n }, (_, i) => ({ ch: rx.channels[i], txChannel: tx.txChannels[i] }));
}

/**
 * The commands of one gesture. `rxChannel` is a receive channel number or
 * null for the device-level cell; `txChannel` a Dante transmit channel name
 * (null for a device-level cell and for other protocols). `nicIp` is the
 * address of the interface that reaches the receiver. An empty list: the
 * pair is shown for reference only.
 */
export function routeCommands(
  rx: Receiver,
  rxChannel: number | null,
  tx: StreamInfo,
  txChannel: string | null,
  nicIp: string,
): RouteCommand[] {
  if (rx.kind === 'livewire') {
    if (!rx.stream || tx.protocol === 'dante' || !resolvedMulticast(tx) || livewireRouted(rx, tx)) return [];
    return [{
      cmd: 'livewire_route',
      args: { deviceIp: rx.ip, rxPort: destinationNumber(rx.stream), streamIp: tx.destination, streamPort: tx.port },
    }];
  }
  if (tx.protocol === 'dante') {
    // A Dante device cannot subscribe to its own transmit channels.
    if (tx.source === rx.ip) return [];
    const pairs = rxChannel === null
      ? devicePairs(rx, tx)
      : rx.channels.filter((c) => c.number === rxChannel).map((ch) => ({ ch, txChannel: txChannel ?? '' }));
    if (pairs.length === 0 || pairs.some((p) => p.txChannel === '')) return [];
    // A cell counts as routed when every one of its pairs is; a second click then unroutes.
    const routed = pairs.every((p) => danteRouted(p.ch, tx, p.txChannel));
    return pairs
      .filter((p) => routed || !danteRouted(p.ch, tx, p.txChannel))
      .map((p): RouteCommand => routed
        ? { cmd: 'dante_unsubscribe', args: { deviceIp: rx.ip, rxChannel: p.ch.number, nicIp } }
        : {
          cmd: 'dante_subscribe',
          args: { deviceIp: rx.ip, rxChannel: p.ch.number, txDevice: tx.name, txChannel: p.txChannel, nicIp },
        });
  }
  // A foreign flow binds one channel at a time, never the whole device.
  if (rxChannel === null || !resolvedMulticast(tx) || !rx.channels.some((c) => c.number === rxChannel)) return [];
  return [{
    cmd: 'dante_subscribe_foreign',
    args: { deviceIp: rx.ip, rxChannel, sourceIp: tx.source, multicastIp: tx.destination, port: tx.port, nicIp },
  }];
}

/**
 * The commands of a drop onto a routing-list channel: it routes and never
 * unroutes, so a drop onto a channel that already carries the source does
 * nothing (only a second click on a routed Router cell unroutes).
 */
export function dropCommands(
  rx: Receiver,
  rxChannel: number | null,
  tx: StreamInfo,
  txChannel: string | null,
  nicIp: string,
): RouteCommand[] {
  return routeCommands(rx, rxChannel, tx, txChannel, nicIp).filter((c) => c.cmd !== 'dante_unsubscribe');
}

export type Health = 'ok' | 'pending' | 'fault';

/**
 * A Dante subscription's state from the device's status word ("0x%04X"):
 * dynamic, static and manual subscriptions (0x0009, 0x000A, 0x000E) work;
 * unresolved, resolved, idle and in-progress (0x0001, 0x0002, 0x0007,
 * 0x0008) are on their way; every other code is a fault. A text that is no
 * status word is taken as working.
 */
export function subscriptionHealth(status: string): Health {
  const m = /^0x([0-9a-fA-F]{1,4})$/.exec(status.trim());
  if (!m) return 'ok';
  const code = parseInt(m[1], 16);
  if (code === 0x0009 || code === 0x000a || code === 0x000e) return 'ok';
  if (code === 0x0001 || code === 0x0002 || code === 0x0007 || code === 0x0008) return 'pending';
  return 'fault';
}

export const subscribed = (c: DanteRxChannel) => c.subTxDevice !== '' && c.subTxChannel !== '';
