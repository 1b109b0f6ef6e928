import { describe, expect, it } from 'vitest';
import type { Protocol, StreamInfo } from '../src/records';
import { TableStore } from '../src/table';
import { filterRows, itemsOf, reuseReceivers, rowOrder, rxRow, SortedRows, txRow } from '../src/views/derive';
import { receiverRows } from '../src/views/ReceiversView';
import { routerColumns, routerRows, sortedColumns, sortedReceivers } from '../src/views/RouterView';
import type { Receiver } from '../src/views/routing';
import {
  arrange, favouriteKey, ipv4Number, transmitterRows, txGroupOf, type SortMode, type TxGroup,
} from '../src/views/streamlist';
import { streamRecord } from './helpers';

const s = streamRecord;

/** A small deterministic generator, so a failing sequence can be replayed. */
function rng(seed: number) {
  let x = seed >>> 0 || 1;
  return (n: number) => {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    return (x >>> 0) % n;
  };
}

const PROTOS: Protocol[] = ['aes67', 'aes67', 'ravenna', 'dante', 'livewire'];
const SOURCES = ['10.0.0.9', '10.0.0.10', '10.0.1.2', '192.168.1.5', 'host.local', ''];
const DESTS = ['239.69.1.1', '239.69.1.10', '239.192.3.233', '239.1.2.3', '', 'unresolved'];
const NAMES = ['Studio 2', 'studio 10', 'Mic 1', 'PGM', 'Stream 7', 'ÉTÉ', 'b'];

function randomStream(pick: (n: number) => number, id: string): StreamInfo {
  return s({
    id, protocol: PROTOS[pick(PROTOS.length)], name: NAMES[pick(NAMES.length)],
    source: SOURCES[pick(SOURCES.length)], destination: DESTS[pick(DESTS.length)], nic: pick(3) === 0 ? 'eth1' : 'eth0',
  });
}

/** Adds, renames, moves and deletions, as a whole new payload each time (a JSON copy, as the shell delivers it). */
function* tables(seed: number, steps: number) {
  const pick = rng(seed);
  let list: StreamInfo[] = [];
  let next = 0;
  for (let i = 0; i < steps; i++) {
    const action = list.length < 5 ? 0 : pick(6);
    if (action === 0) for (let k = 1 + pick(i < 5 ? 40 : 4); k > 0; k--) list.push(randomStream(pick, `s${next++}`));
    else if (action === 1) list = list.filter((_, j) => j !== pick(list.length));
    else if (action === 2) list[pick(list.length)] = { ...list[pick(list.length)], id: list[pick(list.length)].id };
    else if (action === 3) {
      const j = pick(list.length);
      list[j] = { ...list[j], name: NAMES[pick(NAMES.length)] };
    } else if (action === 4) {
      const j = pick(list.length);
      list[j] = { ...list[j], source: SOURCES[pick(SOURCES.length)], destination: DESTS[pick(DESTS.length)] };
    } else {
      const j = pick(list.length);
      list[j] = { ...list[j], protocol: PROTOS[pick(PROTOS.length)], lastSeenMs: i };
    }
    // Identifiers stay unique: a copied record keeps the identifier of the slot it replaced.
    const seen = new Set<string>();
    list = list.filter((r) => !seen.has(r.id) && seen.add(r.id));
    yield JSON.parse(JSON.stringify(list)) as StreamInfo[];
  }
}

const label = (src: string) => `dev ${src}`;
const MODES: SortMode[] = ['name', 'stream', 'ip'];
const GROUPS: TxGroup[] = ['sap', 'mdns', 'livewire'];
const FILTERS = [
  { nic: '', text: '', favouritesOnly: false },
  { nic: 'eth1', text: '', favouritesOnly: false },
  { nic: '', text: ' STUDIO ', favouritesOnly: false },
  { nic: '', text: '', favouritesOnly: true },
];

describe('incremental transmitter lists', () => {
  it.each(MODES.flatMap((mode) => GROUPS.map((group) => [mode, group] as const)))(
    '%s order of the %s tab equals a fresh arrangement after every update', (mode, group) => {
      for (const seed of [1, 7, 42]) {
        const store = new TableStore<StreamInfo>();
        const viaChange = new SortedRows((x: StreamInfo) => (txGroupOf(x.protocol) === group ? txRow(x) : null), rowOrder(mode, 'stream'));
        const viaList = new SortedRows((x: StreamInfo) => (txGroupOf(x.protocol) === group ? txRow(x) : null), rowOrder(mode, 'stream'));
        let step = 0;
        for (const payload of tables(seed, 150)) {
          store.set(payload);
          const table = store.current();
          const sorted = viaChange.fromTable(table);
          // Every other update is skipped by the second list, as a hidden tab would.
          const other = step++ % 3 === 0 ? viaList.fromList(table.list) : null;
          const favourites = new Set(table.list.filter((_, i) => i % 3 === 0).map((x) => favouriteKey(x.name, x.source)));
          const collapsed = new Set([SOURCES[step % SOURCES.length]]);
          const marked = new Set(table.list.slice(0, 2).map((x) => x.id));
          for (const f of FILTERS) {
            const rows = filterRows(sorted, {
              ...f, favourites, nicOf: (x: StreamInfo) => x.nic, keyOf: (x: StreamInfo) => favouriteKey(x.name, x.source),
            });
            const got = itemsOf(rows, mode, { collapsed, folderLabel: label, marked });
            const want = arrange(transmitterRows(table.list, group, { ...f, favourites }), {
              mode, collapsed, folderLabel: label, marked, folderOrder: 'stream',
            });
            expect(got).toEqual(want);
          }
          if (other) expect(other).toEqual(sorted);
        }
      }
    });

  it('leaves a list whose records did not change untouched, the array included', () => {
    const store = new TableStore<StreamInfo>();
    const base = [
      s({ id: 'a1', name: 'Zeta', source: '10.0.0.1', destination: '239.0.0.3' }),
      s({ id: 'a2', name: 'Alpha', source: '10.0.0.2', destination: '239.0.0.1' }),
      s({ id: 'l1', protocol: 'livewire', name: 'PGM', source: '10.0.0.3', destination: '239.192.0.1' }),
    ];
    store.set(JSON.parse(JSON.stringify(base)));
    const lists = MODES.map((mode) => new SortedRows((x: StreamInfo) => (x.protocol === 'aes67' ? txRow(x) : null), rowOrder(mode, 'stream')));
    const before = lists.map((l) => l.fromTable(store.current()));
    const rows = before[0].slice();
    // A Livewire rename and a refresh of the AES67 records with the same content.
    store.set(JSON.parse(JSON.stringify([base[1], base[0], { ...base[2], name: 'PGM 2' }])));
    lists.forEach((l, i) => expect(l.fromTable(store.current())).toBe(before[i]));
    before[0].forEach((r, i) => expect(r).toBe(rows[i]));
    // A rename in the list moves only that row; the others keep their objects.
    store.set(JSON.parse(JSON.stringify([{ ...base[0], name: 'Beta' }, base[1], base[2]])));
    const after = lists[0].fromTable(store.current());
    expect(after).not.toBe(before[0]);
    expect(after.map((r) => r.name)).toEqual(['Alpha', 'Beta']);
    expect(after[0]).toBe(rows[0]);
  });
});

describe('incremental Router columns', () => {
  it.each(['dante', 'livewire'] as const)('the %s view\'s columns equal a fresh sort after every update', (view) => {
    const store = new TableStore<StreamInfo>();
    const cols = sortedColumns(view);
    for (const payload of tables(11, 200)) {
      // Dante records need transmit channels to be columns; give some of them one.
      store.set(payload.map((x, i) => (x.protocol === 'dante' && i % 2 === 0 ? { ...x, txChannels: ['Out 1'] } : x)));
      const got = cols.fromTable(store.current());
      expect(got.map((x) => x.id)).toEqual(routerColumns(store.current().list, view, '', '').map((x) => x.id));
    }
  });
});

describe('incremental receiver lists', () => {
  const rx = (id: string, name: string, ip: string, dest = ''): Receiver => ({
    id, kind: dest === '' ? 'dante' : 'livewire', name, ip, nic: 'eth0', sampleRate: 48000, channels: [],
    stream: dest === '' ? null : s({ id, destination: dest }),
  });

  it.each(MODES)('%s order equals a fresh arrangement after receivers come, change and go', (mode) => {
    const pick = rng(5);
    let prev = new Map<string, Receiver>();
    const sorted = new SortedRows((r: Receiver) => (r.kind === 'livewire' ? rxRow(r) : null), rowOrder(mode, 'name'));
    const router = sortedReceivers('livewire');
    for (let step = 0; step < 120; step++) {
      const fresh = Array.from({ length: 3 + pick(12) }, () =>
        rx(`r${pick(20)}`, NAMES[pick(NAMES.length)], SOURCES[pick(3)], pick(4) === 0 ? '' : DESTS[pick(3)] || 'x'));
      const unique = [...new Map(fresh.map((r) => [r.id, r])).values()];
      // Half of the receivers come back as they were, as an unchanged record would.
      const list = reuseReceivers(prev, unique.map((r) => (pick(2) === 0 && prev.has(r.id) ? { ...prev.get(r.id)! } : r)));
      prev = new Map(list.map((r) => [r.id, r]));
      const got = itemsOf(sorted.fromList(list), mode, { collapsed: new Set(), folderLabel: label, marked: new Set() });
      const want = arrange(receiverRows(list, 'livewire', '', '', false, new Set()), {
        mode, collapsed: new Set(), folderLabel: label, marked: new Set(), folderOrder: 'name',
      });
      expect(got).toEqual(want);
      expect(router.fromList(list)).toEqual(routerRows(list, 'livewire', '', ''));
    }
  });

  it('reuses a receiver whose fields are all the same', () => {
    const a = rx('a', 'A', '10.0.0.1', '239.192.0.1');
    const copy = { ...a };
    const renamed = { ...a, name: 'B' };
    expect(reuseReceivers(new Map([['a', a]]), [copy])[0]).toBe(a);
    expect(reuseReceivers(new Map([['a', a]]), [renamed])[0]).toBe(renamed);
  });
});

describe('IPv4 numbers', () => {
  const reference = (text: string) => {
    const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text);
    if (!m) return NaN;
    const o = m.slice(1).map(Number);
    return o.some((x) => x > 255) ? NaN : ((o[0] * 256 + o[1]) * 256 + o[2]) * 256 + o[3];
  };
  it.each([
    '0.0.0.0', '255.255.255.255', '10.0.0.9', '239.192.21.226', '010.001.0.1', '256.0.0.1', '1.2.3', '1.2.3.4.',
    '.1.2.3', '1..2.3', '1.2.3.4 ', ' 1.2.3.4', '1234.1.1.1', '1.2.3.999', '', 'a.b.c.d', '１.2.3.4', '1.2.3.-4',
  ])('%j', (text) => {
    expect(ipv4Number(text)).toEqual(reference(text));
  });
});
