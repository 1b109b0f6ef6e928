import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../src/bridge';
import * as data from '../src/data';
import {
  arrange, compareIpv4, favouriteKey, folderLabeller, livewireChannel, nextDuplicate, streamAddressLabel,
  transmitterRows, txBadges, type Item,
} from '../src/views/streamlist';
import { receiverRows } from '../src/views/ReceiversView';
import { buildReceivers, danteLists, refreshDanteReceivers } from '../src/views/receivers';
import { streamRecord } from './helpers';

const s = streamRecord;

const none = { nic: '', text: '', favouritesOnly: false, favourites: new Set<string>() };
const ids = <T>(items: Item<T>[]) => items.map((i) => (i.kind === 'folder' ? `[${i.key} ${i.count}${i.collapsed ? ' c' : ''}${i.marked ? ' m' : ''}]` : i.row.id));
const opts = { collapsed: new Set<string>(), folderLabel: (x: string) => x, marked: new Set<string>(), folderOrder: 'stream' as const };

describe('IPv4 order', () => {
  it.each([
    ['10.0.0.9', '10.0.0.10', -1],
    ['9.255.255.255', '10.0.0.0', -1],
    ['239.192.3.233', '239.69.1.21', 1],
    ['239.1.1.1', '', -1],
    ['', 'not an address', -1],
    ['256.0.0.1', '1.1.1.1', 1],
  ])('%s against %s', (a, b, sign) => {
    expect(Math.sign(compareIpv4(a, b))).toBe(sign);
  });
});

describe('Livewire channel numbers', () => {
  it.each([
    ['239.192.21.226', 5602],
    ['239.192.0.1', 1],
    ['239.192.255.255', 65535],
    ['239.193.0.1', null],
    ['238.192.1.1', null],
    ['', null],
  ])('%s gives %s', (addr, ch) => {
    expect(livewireChannel(addr)).toBe(ch);
  });

  it('name only Livewire streams by channel; other protocols keep the address', () => {
    expect(streamAddressLabel(s({ id: 'lw', protocol: 'livewire', destination: '239.192.21.226' }))).toBe('5602');
    expect(streamAddressLabel(s({ id: 'lw2', protocol: 'livewire', destination: '239.193.0.1' }))).toBe('239.193.0.1');
    expect(streamAddressLabel(s({ id: 'a', protocol: 'aes67', destination: '239.192.21.226' }))).toBe('239.192.21.226');
  });
});

describe('favourite keys', () => {
  it('depend on name and sender only', () => {
    expect(favouriteKey('Studio A', '10.0.0.1')).toBe(favouriteKey('Studio A', '10.0.0.1'));
    expect(favouriteKey('Studio A', '10.0.0.1')).not.toBe(favouriteKey('Studio B', '10.0.0.1'));
    expect(favouriteKey('Studio A', '10.0.0.1')).not.toBe(favouriteKey('Studio A', '10.0.0.2'));
  });

  // Names may hold "|" or end in digits; a sender's address never holds "|".
  const pairs: [string, string][] = [
    ['a|10.0.0.1', '10.0.0.2'], ['a', '10.0.0.1'], ['a|10.0.0.1|', '10.0.0.2'], ['|', '10.0.0.2'],
    ['x1', '10.0.0.1'], ['x', '110.0.0.1'], ['x', '10.0.0.1'], ['Studio A', ''], ['', '10.0.0.1'],
  ];
  it.each(pairs)('of %j and %j splits back at its last "|"', (name, sender) => {
    const key = favouriteKey(name, sender);
    const at = key.lastIndexOf('|');
    expect([key.slice(0, at), key.slice(at + 1)]).toEqual([name, sender]);
  });
  it('differ for every pair of name and sender, however the name ends', () => {
    const keys = new Map<string, [string, string]>();
    for (const p of pairs) {
      const key = favouriteKey(...p);
      expect(keys.get(key), key).toBeUndefined();
      keys.set(key, p);
    }
  });
});

describe('filters', () => {
  const list = [
    s({ id: 'a', name: 'Studio A', source: '10.0.0.1' }),
    s({ id: 'b', name: 'studio b', source: '10.0.0.2', nic: 'eth1' }),
    s({ id: 'r', protocol: 'ravenna', name: 'Horus' }),
    s({ id: 'd', protocol: 'dante', name: 'DVS' }),
    s({ id: 'l', protocol: 'livewire', name: 'PGM' }),
    s({ id: 'ld', protocol: 'livewire', name: 'Out 1' }),
  ];
  it('apply interface, tab, text (case ignored) and favourites in turn', () => {
    const rows = (f: Partial<typeof none>, g: 'sap' | 'mdns' | 'livewire' = 'sap') =>
      transmitterRows(list, g, { ...none, ...f }).map((r) => r.id);
    expect(rows({})).toEqual(['a', 'b']);
    expect(rows({ nic: 'eth1' })).toEqual(['b']);
    expect(rows({ text: 'STUDIO ' })).toEqual(['a', 'b']);
    expect(rows({ text: 'o a' })).toEqual(['a']);
    expect(rows({}, 'mdns')).toEqual(['r', 'd']);
    expect(rows({}, 'livewire')).toEqual(['l', 'ld']);
    expect(rows({ favouritesOnly: true, favourites: new Set([favouriteKey('studio b', '10.0.0.2')]) })).toEqual(['b']);
    // A favourite that is not on the network is simply not listed.
    expect(rows({ favouritesOnly: true, favourites: new Set([favouriteKey('Gone', '10.0.0.9')]) })).toEqual([]);
  });
  it('leave the badges to the interface filter alone', () => {
    expect(txBadges(list, '')).toEqual({ sap: 2, mdns: 2, livewire: 2 });
    expect(txBadges(list, 'eth1')).toEqual({ sap: 1, mdns: 0, livewire: 0 });
  });
});

describe('sort modes', () => {
  const list = [
    s({ id: 'x', name: 'Zulu', source: '10.0.0.10', destination: '239.1.1.2' }),
    s({ id: 'y', name: 'alpha 10', source: '10.0.0.9', destination: '239.1.1.10' }),
    s({ id: 'z', name: 'Alpha 9', source: '10.0.0.10', destination: '239.1.1.1' }),
    s({ id: 'w', name: 'Mike', source: '10.0.0.9', destination: '' }),
  ];
  const rows = transmitterRows(list, 'sap', none);

  it('Name: case ignored, numbers in numeric order', () => {
    expect(ids(arrange(rows, { ...opts, mode: 'name' }))).toEqual(['z', 'y', 'w', 'x']);
  });
  it('Stream: numeric multicast order, unresolved last', () => {
    expect(ids(arrange(rows, { ...opts, mode: 'stream' }))).toEqual(['z', 'x', 'y', 'w']);
  });
  it('IP: one folder per sender in numeric order, by stream address inside', () => {
    expect(ids(arrange(rows, { ...opts, mode: 'ip' }))).toEqual(['[10.0.0.9 2]', 'y', 'w', '[10.0.0.10 2]', 'z', 'x']);
  });
  it('IP: a collapsed folder hides its rows and stays marked when it hides the selection', () => {
    const items = arrange(rows, { ...opts, mode: 'ip', collapsed: new Set(['10.0.0.10', '10.0.0.9']), marked: new Set(['x']) });
    expect(ids(items)).toEqual(['[10.0.0.9 2 c]', '[10.0.0.10 2 c m]']);
  });
  it('IP folders of receivers keep name order inside', () => {
    const rx = buildReceivers([
      s({ id: 'livewire-dst:10.0.0.5:2', protocol: 'livewire', name: 'B out', source: '10.0.0.5', destination: '239.192.0.1' }),
      s({ id: 'livewire-dst:10.0.0.5:1', protocol: 'livewire', name: 'A out', source: '10.0.0.5', destination: '239.192.0.9' }),
      s({ id: 'livewire-dst:10.0.0.5:3', protocol: 'livewire', name: 'C out', source: '10.0.0.5', destination: '' }),
    ], { list: [], arrival: 0 });
    const rr = receiverRows(rx, 'livewire', '', '', false, new Set());
    expect(ids(arrange(rr, { ...opts, mode: 'ip', folderOrder: 'name' }))).toEqual([
      '[10.0.0.5 3]', 'livewire-dst:10.0.0.5:1', 'livewire-dst:10.0.0.5:2', 'livewire-dst:10.0.0.5:3',
    ]);
    // Stream order: by what they receive, unrouted last.
    expect(ids(arrange(rr, { ...opts, mode: 'stream' }))).toEqual([
      'livewire-dst:10.0.0.5:2', 'livewire-dst:10.0.0.5:1', 'livewire-dst:10.0.0.5:3',
    ]);
  });
  it('labels folders with a known device name', () => {
    const label = folderLabeller(
      [s({ id: 'l', protocol: 'livewire', source: '10.0.0.40', detail: [['Terminal', 'xNode 1']] }),
        s({ id: 'd', protocol: 'dante', name: 'DVS', source: '10.0.0.50' })],
      [{ id: 'u', name: 'Horus', ip: '10.0.0.30', port: 80, secure: false, url: 'u', nic: '', mac: '', vendor: '', lastSeenMs: 0 }],
    );
    expect(['10.0.0.40', '10.0.0.50', '10.0.0.30', '10.0.0.1'].map(label)).toEqual(['xNode 1', 'DVS', 'Horus', '10.0.0.1']);
  });
});

describe('duplicate stepping', () => {
  const listed = new Set(['a', 'b', 'c']);
  it('walks the listed duplicates round and round', () => {
    let sel: string | null = null;
    const seen = [];
    for (let i = 0; i < 3; i++) seen.push((sel = nextDuplicate(['a', 'b'], listed, sel)));
    expect(seen).toEqual(['a', 'b', 'a']);
  });
  it('starts at the first from a selection outside the list and skips streams no longer listed', () => {
    expect(nextDuplicate(['a', 'b'], listed, 'c')).toBe('a');
    expect(nextDuplicate(['gone', 'b', 'c'], listed, 'b')).toBe('c');
    expect(nextDuplicate(['gone'], listed, null)).toBeNull();
  });
});

describe('receivers', () => {
  const ch = (number: number, dev = '') => ({ number, name: `In ${number}`, subTxDevice: dev, subTxChannel: dev ? 'Out' : '', subStatus: dev ? '0x0009' : '' });
  afterEach(() => {
    setTransport(null);
    data.streams.set([]);
    danteLists.set({ list: [], arrival: 0 });
  });

  it('show the channel list that arrived last, from either source', async () => {
    // The core's sequence: it creates the record once (lastSeenMs never changes
    // after that), fills its channels, and publishes "ip:streams" again only
    // when a 60 s refresh finds the channel list changed.
    const rec = s({ id: 'dante:10.0.0.50', protocol: 'dante', name: 'DVS', source: '10.0.0.50', lastSeenMs: 1000, rxChannelList: [ch(1, 'Horus')] });
    const other = s({ id: 'aes67:1', source: '10.0.0.9' });
    let device = [ch(1, 'Horus')];
    setTransport({ post: async () => [{ name: 'DVS', ip: '10.0.0.50', nic: 'eth0', channels: device }] });
    const shown = () => buildReceivers(data.streams.get(), danteLists.get())[0].channels[0].subTxDevice;

    data.streams.set([rec]);
    await refreshDanteReceivers(); // the Receivers tab opens
    expect(shown()).toBe('Horus');
    // Routed elsewhere; the refresh publishes the changed list with the old lastSeenMs.
    data.streams.set([{ ...rec, rxChannelList: [ch(1, 'Stagebox')] }]);
    expect(shown()).toBe('Stagebox');
    // A Dante action here reads the receivers again: that read is the latest.
    device = [ch(1, 'Mixer')];
    await refreshDanteReceivers();
    expect(shown()).toBe('Mixer');
    // Another stream's change republishes the record's unchanged, older list.
    data.streams.set([{ ...rec, rxChannelList: [ch(1, 'Stagebox')] }, other]);
    expect(shown()).toBe('Mixer');
    // Until the next refresh carries the device's list.
    data.streams.set([{ ...rec, rxChannelList: [ch(1, 'Mixer')] }, other]);
    expect(shown()).toBe('Mixer');
  });

  it('list devices with receive channels from either source', () => {
    const rec = s({ id: 'dante:10.0.0.50', protocol: 'dante', name: 'DVS', source: '10.0.0.50', rxChannelList: [ch(1, 'Old')] });
    const listed = { list: [{ name: 'DVS', ip: '10.0.0.50', nic: 'eth0', channels: [ch(1, 'New')] }], arrival: 1 };
    // A device without receive channels is no receiver; one only listed by the core still is.
    expect(buildReceivers([{ ...rec, rxChannelList: [] }], { list: [], arrival: 0 })).toEqual([]);
    expect(buildReceivers([], listed).map((r) => r.name)).toEqual(['DVS']);
  });
});
