import { describe, expect, it } from 'vitest';
import type { DanteRxChannel, StreamInfo } from '../src/records';
import { dropCommands, routeCommands, subscriptionHealth, type Receiver } from '../src/views/routing';
import { streamRecord } from './helpers';

const s = (p: Partial<StreamInfo> & Pick<StreamInfo, 'id'>) =>
  streamRecord({ source: '10.0.0.9', destination: '239.69.1.1', ...p });
const ch = (number: number, subTxDevice = '', subTxChannel = ''): DanteRxChannel => ({
  number, name: `In ${number}`, subTxDevice, subTxChannel, subStatus: subTxDevice ? '0x0009' : '',
});
const danteRx = (channels: DanteRxChannel[]): Receiver => ({
  id: 'rx', kind: 'dante', name: 'DVS', ip: '10.0.0.50', nic: 'eth0', sampleRate: 48000, channels, stream: null,
});
const lwDst = s({ id: 'livewire-dst:10.0.0.40:7', protocol: 'livewire', name: 'Out 7', source: '10.0.0.40', destination: '', port: 0 });
const lwRx: Receiver = { id: lwDst.id, kind: 'livewire', name: 'Out 7', ip: '10.0.0.40', nic: 'eth0', sampleRate: 48000, channels: [], stream: lwDst };
const danteTx = s({ id: 'dante:10.0.0.60', protocol: 'dante', name: 'Stagebox', source: '10.0.0.60', txChannels: ['Out 1', 'Out 2'] });
const aes = s({ id: 'aes67:1', name: 'Studio A', source: '10.0.0.21', destination: '239.69.1.21', port: 5004 });
const ravenna = s({ id: 'ravenna:1', protocol: 'ravenna', name: 'Horus', destination: '239.1.30.1', port: 5006 });
const unresolved = s({ id: 'aes67:2', destination: '', port: 0 });
const NIC = '10.77.0.1';

describe('routing actions', () => {
  it.each<[string, Receiver, number | null, StreamInfo, string | null, unknown[]]>([
    ['Dante channel × Dante channel subscribes', danteRx([ch(1), ch(2)]), 2, danteTx, 'Out 1', [
      { cmd: 'dante_subscribe', args: { deviceIp: '10.0.0.50', rxChannel: 2, txDevice: 'Stagebox', txChannel: 'Out 1', nicIp: NIC } },
    ]],
    ['a second click on a routed channel unsubscribes', danteRx([ch(1, 'Stagebox', 'Out 1')]), 1, danteTx, 'Out 1', [
      { cmd: 'dante_unsubscribe', args: { deviceIp: '10.0.0.50', rxChannel: 1, nicIp: NIC } },
    ]],
    ['a channel routed elsewhere is resubscribed, not unrouted', danteRx([ch(1, 'Other', 'Out 1')]), 1, danteTx, 'Out 1', [
      { cmd: 'dante_subscribe', args: { deviceIp: '10.0.0.50', rxChannel: 1, txDevice: 'Stagebox', txChannel: 'Out 1', nicIp: NIC } },
    ]],
    ['device cell subscribes every pair by position, skipping routed ones', danteRx([ch(1, 'Stagebox', 'Out 1'), ch(2), ch(3)]), null, danteTx, null, [
      { cmd: 'dante_subscribe', args: { deviceIp: '10.0.0.50', rxChannel: 2, txDevice: 'Stagebox', txChannel: 'Out 2', nicIp: NIC } },
    ]],
    ['fully routed device cell unsubscribes every pair', danteRx([ch(1, 'Stagebox', 'Out 1'), ch(2, 'Stagebox', 'Out 2')]), null, danteTx, null, [
      { cmd: 'dante_unsubscribe', args: { deviceIp: '10.0.0.50', rxChannel: 1, nicIp: NIC } },
      { cmd: 'dante_unsubscribe', args: { deviceIp: '10.0.0.50', rxChannel: 2, nicIp: NIC } },
    ]],
    ['Dante channel × AES67 binds the flow', danteRx([ch(1), ch(2)]), 2, aes, null, [
      { cmd: 'dante_subscribe_foreign', args: { deviceIp: '10.0.0.50', rxChannel: 2, sourceIp: '10.0.0.21', multicastIp: '239.69.1.21', port: 5004, nicIp: NIC } },
    ]],
    ['Dante channel × RAVENNA binds the flow', danteRx([ch(1)]), 1, ravenna, null, [
      { cmd: 'dante_subscribe_foreign', args: { deviceIp: '10.0.0.50', rxChannel: 1, sourceIp: '10.0.0.9', multicastIp: '239.1.30.1', port: 5006, nicIp: NIC } },
    ]],
    ['a foreign flow never binds a whole device', danteRx([ch(1)]), null, aes, null, []],
    ['a flow without a resolved destination does nothing', danteRx([ch(1)]), 1, unresolved, null, []],
    ['Livewire destination × AES67 routes by destination number', lwRx, null, aes, null, [
      { cmd: 'livewire_route', args: { deviceIp: '10.0.0.40', rxPort: 7, streamIp: '239.69.1.21', streamPort: 5004 } },
    ]],
    ['Livewire destination × RAVENNA routes too', lwRx, null, ravenna, null, [
      { cmd: 'livewire_route', args: { deviceIp: '10.0.0.40', rxPort: 7, streamIp: '239.1.30.1', streamPort: 5006 } },
    ]],
    ['a Dante device × its own transmitter is for reference', danteRx([ch(1)]), 1, { ...danteTx, source: '10.0.0.50' }, 'Out 1', []],
    ['Livewire destination × Dante is for reference', lwRx, null, danteTx, null, []],
    ['Livewire destination already on the stream does nothing', { ...lwRx, stream: { ...lwDst, destination: '239.69.1.21', port: 5004 } }, null, aes, null, []],
  ])('%s', (_, rx, rxChannel, tx, txChannel, want) => {
    expect(routeCommands(rx, rxChannel, tx, txChannel, NIC)).toEqual(want);
  });
});

describe('drops', () => {
  it.each<[string, Receiver, StreamInfo, string | null, string[]]>([
    ['onto an unrouted channel subscribes', danteRx([ch(1)]), danteTx, 'Out 1', ['dante_subscribe']],
    ['onto a channel routed elsewhere resubscribes', danteRx([ch(1, 'Other', 'Out 1')]), danteTx, 'Out 1', ['dante_subscribe']],
    ['onto a channel that already carries the source does nothing', danteRx([ch(1, 'Stagebox', 'Out 1')]), danteTx, 'Out 1', []],
    ['of a flow binds it', danteRx([ch(1)]), aes, null, ['dante_subscribe_foreign']],
  ])('%s', (_, rx, tx, txChannel, want) => {
    expect(dropCommands(rx, 1, tx, txChannel, NIC).map((c) => c.cmd)).toEqual(want);
  });
});

describe('Dante subscription status', () => {
  it.each([
    ['0x0009', 'ok'], ['0x000A', 'ok'], ['0x000e', 'ok'], ['0x0001', 'pending'], ['0x0008', 'pending'],
    ['0x0010', 'fault'], ['0x0003', 'fault'], ['connected', 'ok'],
  ])('%s is %s', (status, want) => {
    expect(subscriptionHealth(status)).toBe(want);
  });
});

describe('what a receiver is offered', async () => {
  const { compatibleStreams } = await import('../src/views/ReceiversView');
  const { routerColumns } = await import('../src/views/RouterView');
  const lwSrc = s({ id: 'livewire:10.0.0.40:5602', protocol: 'livewire', destination: '239.192.21.226' });
  const all = [danteTx, aes, ravenna, unresolved, lwSrc, lwDst, s({ id: 'dante:self', protocol: 'dante', source: '10.0.0.50', txChannels: ['L'] })];
  const names = (l: StreamInfo[]) => l.map((x) => x.id).sort();

  it('a Livewire destination: AES67, RAVENNA and Livewire sources with a resolved group, never Dante or destinations', () => {
    const c = compatibleStreams(lwRx, all);
    expect(c.dante).toEqual([]);
    expect(names(c.flows)).toEqual(['aes67:1', 'livewire:10.0.0.40:5602', 'ravenna:1']);
    expect(names(routerColumns(all, 'livewire', '', ''))).toEqual(['aes67:1', 'livewire:10.0.0.40:5602', 'ravenna:1']);
  });

  it('a Dante receiver: Dante transmitters other than itself, and the flows it can bind', () => {
    const c = compatibleStreams(danteRx([ch(1)]), all);
    expect(names(c.dante)).toEqual(['dante:10.0.0.60']);
    expect(names(c.flows)).toEqual(['aes67:1', 'livewire:10.0.0.40:5602', 'ravenna:1']);
    expect(names(routerColumns(all, 'dante', '', ''))).toEqual(['dante:10.0.0.60', 'dante:self']);
  });
});
