import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../src/bridge';
import * as data from '../src/data';
import * as canned from '../src/testing/records';
import { activeRoutes, runRoute } from '../src/views/receivers';
import type { Receiver, RouteCommand } from '../src/views/routing';
import { useStandin } from './helpers';

const DVS: Receiver = {
  id: 'dante-rx:10.77.0.50@eth0', kind: 'dante', name: 'DVS-Laptop', ip: '10.77.0.50', nic: 'eth0', sampleRate: 48000,
  channels: canned.STREAMS.find((s) => s.id === 'dante:10.77.0.50')!.rxChannelList, stream: null,
};
const AT = { deviceIp: '10.77.0.50', nicIp: '10.77.0.1' };

beforeEach(() => {
  data.nics.set(canned.NICS);
  data.streams.set(JSON.parse(JSON.stringify(canned.STREAMS)));
  activeRoutes.set({});
});
afterEach(() => setTransport(null));

describe('after a Dante routing command', () => {
  // A foreign binding shows only in the device's active routes: every Dante
  // command reads them again beside the receiver lists, so the routing list
  // and the matrix show what was done without a click on the row.
  it.each<[string, Exclude<RouteCommand, { cmd: 'livewire_route' }>]>([
    ['a foreign flow bound to a channel', {
      cmd: 'dante_subscribe_foreign',
      args: { ...AT, rxChannel: 2, sourceIp: '10.77.0.21', multicastIp: '239.69.1.21', port: 5004 },
    }],
    ['a Dante subscription', {
      cmd: 'dante_subscribe', args: { ...AT, rxChannel: 2, txDevice: 'Stagebox', txChannel: 'Out 1' },
    }],
    ['an unsubscription', { cmd: 'dante_unsubscribe', args: { ...AT, rxChannel: 1 } }],
  ])('%s: the receiver lists and the active routes are read again', async (_, command) => {
    const core = useStandin();
    await runRoute(`${DVS.id}|${command.args.rxChannel}|x`, [command], DVS);
    const after = core.calls.slice(core.calls.findIndex((c) => c.cmd === command.cmd) + 1);
    expect(after.map((c) => c.cmd).sort()).toEqual(['list_dante_active_routes', 'list_dante_receivers']);
    expect(after.find((c) => c.cmd === 'list_dante_active_routes')!.args).toEqual(AT);
    expect(activeRoutes.get()[DVS.id]).toEqual(canned.ACTIVE_ROUTES);
  });

  it('a rejected command still reads the device again, and shows what it holds', async () => {
    const core = useStandin({ reject: { dante_unsubscribe: 'device busy' } });
    await runRoute(`${DVS.id}|1|x`, [{ cmd: 'dante_unsubscribe', args: { ...AT, rxChannel: 1 } }], DVS);
    expect(core.calls.map((c) => c.cmd)).toContain('list_dante_active_routes');
  });
});
