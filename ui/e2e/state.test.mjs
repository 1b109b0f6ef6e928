// A hidden tab is not drawn, and nothing of its state may go with it: each
// case sets a view's state, switches to another tab and back, and the same
// state must be there again (scroll offsets, selections, filters, chips,
// expanded headers, the rail's tab, the level history of a running monitor).
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { open, rows, tab } from './viewpage.mjs';
import { eventually, useBrowser } from './harness.mjs';

useBrowser();

const STREAM = {
  id: '', protocol: 'aes67', name: '', source: '', destination: '', port: 5004, nic: 'eth0', channels: 2,
  sampleRate: 48000, codec: 'L24', lastSeenMs: 0, sdp: '', detail: [], redundant: false, legs: [], txChannels: [],
  rxChannels: 0, rxChannelList: [],
};

/** 300 AES67 streams, enough rows for the list to scroll thousands of pixels. */
const MANY = Array.from({ length: 300 }, (_, i) => ({
  ...STREAM, id: `aes67:10.77.1.${i % 250}:${i}`, name: `Feed ${String(i).padStart(3, '0')}`, source: `10.77.1.${i % 250}`,
  destination: `239.69.2.${i % 250}`,
}));

const scrollOf = (page, sel) => page.locator(sel).evaluate((el) => ({ top: el.scrollTop, left: el.scrollLeft }));

// Each case: the tab it lives on, the set-up that puts state into the view,
// and what is read back before and after the round trip; `same` compares.
const CASES = [
  {
    name: 'Transmitters: scroll offset and selection, the selected row in view',
    tab: 'Transmitters',
    options: { streams: MANY, duplicates: [] },
    async set(page) {
      await rows(page).first().waitFor();
      await page.locator('.stream-list').evaluate((el) => { el.scrollTop = 3000; });
      await page.locator('.stream-row[data-id="aes67:10.77.1.70:70"]').click();
    },
    async read(page) {
      const row = page.locator('.stream-row.selected');
      await row.waitFor();
      const [list, box] = await Promise.all([page.locator('.stream-list').boundingBox(), row.boundingBox()]);
      return {
        scroll: (await scrollOf(page, '.stream-list')).top, selected: await row.getAttribute('data-id'),
        inView: box.y >= list.y && box.y + box.height <= list.y + list.height,
      };
    },
    check: (before) => assert.ok(before.scroll >= 2900 && before.inView, `set up as meant: ${JSON.stringify(before)}`),
  },
  {
    name: 'Receivers: filter text and selection',
    tab: 'Receivers',
    async set(page) {
      await page.locator('.view-receivers .filter-tab[data-group="mdns"]').click();
      await page.locator('.view-receivers .filter-input').fill('laptop');
      await page.locator('.view-receivers .stream-row').first().click();
    },
    read: async (page) => ({
      text: await page.locator('.view-receivers .filter-input').inputValue(),
      selected: await page.locator('.view-receivers .stream-row.selected').getAttribute('data-id'),
      title: await page.locator('.view-receivers .details-title').textContent(),
    }),
  },
  {
    name: 'Clocks: chips and selection',
    tab: 'Clocks',
    async set(page) {
      await page.locator('.chip[data-protocol="ptpv1"]').click();
      await page.locator('.clock-table tr[data-id="ptpv2:0:001dc1fffe0a0b0c"]').click();
    },
    read: async (page) => ({
      on: await page.locator('.chip.on').evaluateAll((els) => els.map((e) => e.dataset.protocol)),
      selected: await page.locator('.clock-table tr.selected').getAttribute('data-id'),
    }),
    check: (before) => assert.deepEqual(before.on, ['ptpv2', 'livewire']),
  },
  {
    name: 'Devices: selection and its details',
    tab: 'Devices',
    async set(page) {
      await page.locator('.device-table tr[data-id="https://10.77.0.40:443/"]').click();
    },
    read: async (page) => ({
      selected: await page.locator('.device-table tr.selected').getAttribute('data-id'),
      title: await page.locator('.view-devices .details-title').textContent(),
    }),
  },
  {
    name: 'Router: protocol view, column and row filters',
    tab: 'Router',
    async set(page) {
      await page.locator('.router-protocol').selectOption('livewire');
      await page.locator('.router-col-filter').fill('Studio');
      await page.locator('.router-row-filter').fill('xNode');
    },
    read: async (page) => ({
      view: await page.locator('.router-protocol').inputValue(),
      cols: await page.locator('.router-col-filter').inputValue(),
      rows: await page.locator('.router-row-filter').inputValue(),
      heads: await page.locator('.col-head').count(),
    }),
    check: (before) => assert.ok(before.heads > 0, JSON.stringify(before)),
  },
  {
    name: 'Router: expanded columns and rows',
    tab: 'Router',
    async set(page) {
      await page.locator('.col-head').first().waitFor();
      await page.locator('.all-cols').click();
      await page.locator('.all-rows').click();
    },
    read: async (page) => ({
      channelCols: await page.locator('.col-head.channel').count(),
      channelRows: await page.locator('.rx-row.channel').count(),
    }),
    check: (before) => assert.ok(before.channelCols > 0 && before.channelRows > 0, JSON.stringify(before)),
  },
  {
    name: 'metering rail: its tab',
    tab: 'Transmitters',
    async set(page) {
      await page.locator('.rail-tab', { hasText: 'LUFS' }).click();
    },
    read: async (page) => page.locator('.rail-tab.active').textContent(),
    check: (before) => assert.equal(before, 'LUFS'),
  },
  {
    name: 'metering rail: the level history of the monitor that still runs',
    tab: 'Transmitters',
    async set(page) {
      await rows(page).first().waitFor();
      await page.locator('.stream-row[data-id="aes67:10.77.0.22:77"]').dblclick();
      await page.waitForFunction(() => Number(document.querySelector('canvas.history')?.dataset.bars) >= 2, null, { timeout: 5000 });
    },
    read: async (page) => Number(await page.locator('canvas.history').getAttribute('data-bars')),
    // The history went on while the tab was away, and is there at once (a
    // history started afresh would take seconds to reach the count).
    away: 1200,
    within: 300,
    same: (before, after) => assert.ok(after > before && before >= 2, `bars before ${before}, after ${after}`),
  },
];

describe('view state across a switch of tabs', () => {
  for (const c of CASES) {
    test(c.name, async () => {
      const { page, context } = await open(c.options ?? {});
      await tab(page, c.tab);
      await c.set(page);
      const before = await eventually(async () => {
        const v = await c.read(page);
        c.check?.(v);
        return v;
      });
      await tab(page, c.tab === 'Devices' ? 'Clocks' : 'Devices');
      await page.locator(c.tab === 'Devices' ? '.view-clocks' : '.view-devices').waitFor();
      await page.waitForTimeout(c.away ?? 100);
      await tab(page, c.tab);
      await eventually(async () => {
        const after = await c.read(page);
        if (c.same) c.same(before, after);
        else assert.deepEqual(after, before);
      }, c.within);
      await context.close();
    });
  }
});
