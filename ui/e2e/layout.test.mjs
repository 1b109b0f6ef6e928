// What an engineer reads at the window's minimum size (1280 × 800): the
// player bar and the top bar's tooltips in every language, the details in
// German and French, the Router's column headers, and names from the network
// that are long or carry bidirectional controls.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, useBrowser } from './harness.mjs';
import { open, rows, tab } from './viewpage.mjs';

useBrowser();

const LANGS = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt'];

/** Every control of the player bar on one line and uncut; the bar does not overflow. */
const PLAYER_BAR_FAULTS = () => {
  const bar = document.querySelector('.player-bar');
  const out = [];
  if (bar.scrollWidth > bar.clientWidth + 1) out.push(`the bar overflows: ${bar.scrollWidth} > ${bar.clientWidth}`);
  const lineHeight = (el) => parseFloat(getComputedStyle(el).lineHeight) || 18;
  for (const el of bar.querySelectorAll('button, .player-field > span, .player-stream, .player-no-device')) {
    const name = el.className || el.tagName;
    const r = document.createRange();
    r.selectNodeContents(el);
    const tops = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
    if (tops.size > 1) out.push(`${name}: ${tops.size} lines`);
    if (el.getBoundingClientRect().height > 2 * lineHeight(el) + 12) out.push(`${name}: too tall`);
    const cuttable = el.matches('.player-stream, .player-no-device');
    if (el.scrollHeight > el.clientHeight + 1) out.push(`${name}: cut at the bottom`);
    if (!cuttable && el.scrollWidth > el.clientWidth + 1) out.push(`${name}: cut at the side`);
    // A text that gives way is cut with "…" and keeps the whole in its title.
    if (cuttable && el.scrollWidth > el.clientWidth + 1 && el.title !== el.textContent) out.push(`${name}: cut without its title`);
    const box = el.getBoundingClientRect();
    const b = bar.getBoundingClientRect();
    if (box.right > b.right + 1 || box.left < b.left - 1) out.push(`${name}: outside the bar`);
  }
  return out;
};

describe('the player bar at the minimum window size', () => {
  for (const lang of LANGS) {
    test(`${lang}: nothing selected, then an eight-channel stream on two paths, no output device`, async () => {
      const { page, context } = await open({ settings: { language: lang }, outputDevices: [] });
      await page.locator('.player-no-device').waitFor();
      assert.deepEqual(await page.evaluate(PLAYER_BAR_FAULTS), []);
      // "No stream selected" is shown whole.
      assert.equal(await page.locator('.player-stream').evaluate((el) => el.scrollWidth <= el.clientWidth + 1), true);
      if (lang === 'de') await screenshot(page, 'player-bar-de-none');
      await page.locator('.filter-tab[data-group="mdns"]').click();
      await page.locator('.stream-row[data-id="ravenna:10.77.0.30:Horus_1"]').click();
      await page.locator('.player-left').waitFor();
      assert.deepEqual(await page.evaluate(PLAYER_BAR_FAULTS), []);
      if (lang === 'de') await screenshot(page, 'player-bar-de');
      await context.close();
    });
  }
});

describe("the top bar's tooltips stay inside the window", () => {
  for (const lang of LANGS) {
    test(lang, async () => {
      const { page, context } = await open({ settings: { language: lang } });
      for (const sel of ['.menu-button', '.mode-toggle']) {
        const button = page.locator(sel);
        // The page draws the tip; no title would add the web view's own beside it.
        assert.equal(await button.getAttribute('title'), null, sel);
        await button.hover();
        const tip = button.locator('.tip');
        await page.waitForFunction((el) => getComputedStyle(el).opacity === '1', await tip.elementHandle());
        const box = await tip.boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= 1280 && box.y + box.height <= 800, `${sel} ${JSON.stringify(box)}`);
        assert.equal((await tip.textContent()).trim(), await button.getAttribute('aria-label'));
      }
      await context.close();
    });
  }
});

describe('details in the page language', () => {
  // The core's rows stay English on the wire; the page shows the labels and
  // named values it knows in its language, and one Source row.
  const CASES = [
    {
      lang: 'de', tabName: 'Transmitters', select: '.stream-row[data-id="aes67:10.77.0.21:1311738121"]',
      want: ['Sitzung', 'Multicast', 'Erkennung'], english: ['Session', 'Discovery'], source: 'Quelle',
    },
    {
      lang: 'fr', tabName: 'Transmitters', select: '.stream-row[data-id="aes67:10.77.0.21:1311738121"]',
      want: ['Session', 'Multidiffusion', 'Découverte'], english: ['Multicast', 'Discovery'], source: 'Source',
    },
    {
      lang: 'de', tabName: 'Clocks', select: '.clock-table tr[data-id="ptpv2:0:001dc1fffe0a0b0c"]',
      want: ['Domäne', 'Priorität 1', 'Taktklasse'], english: ['Domain', 'Priority1', 'Clock Class'], source: 'Quelle',
      value: 'GM, primäre Referenz (eingerastet)',
    },
    {
      lang: 'fr', tabName: 'Clocks', select: '.clock-table tr[data-id="ptpv2:0:001dc1fffe0a0b0c"]',
      want: ['Domaine', 'Priorité 1', 'Classe d’horloge'], english: ['Domain', 'Priority1', 'Clock Class'], source: 'Source',
      value: 'GM, référence primaire (verrouillée)',
    },
  ];
  for (const c of CASES) {
    test(`${c.lang}: ${c.tabName}`, async () => {
      const { page, context } = await open({ settings: { language: c.lang }, streams: STREAMS_WITH_CORE_ROWS, clocks: CLOCKS });
      await page.locator(`#tab-${c.tabName.toLowerCase()}`).click();
      await page.locator(c.select).click();
      const labels = page.locator('.details-panel .detail-row dt');
      await page.waitForFunction((w) => w.every((x) => [...document.querySelectorAll('.detail-row dt')]
        .some((d) => d.textContent === x)), c.want);
      const all = await labels.allTextContents();
      for (const e of c.english) assert.ok(!all.includes(e), `${e} in ${all}`);
      assert.equal(all.filter((l) => l === c.source).length, 1, `one source row: ${all}`);
      if (c.value) assert.ok((await page.locator('.details-panel').textContent()).includes(c.value));
      if (c.lang === 'de') await screenshot(page, `details-de-${c.tabName.toLowerCase()}`);
      await context.close();
    });
  }
});

const RECORD = {
  protocol: 'aes67', name: '', source: '', destination: '', port: 5004, nic: 'eth0', channels: 2, sampleRate: 48000,
  codec: 'L24', lastSeenMs: 0, sdp: '', detail: [], redundant: false, legs: [], txChannels: [], rxChannels: 0,
  rxChannelList: [],
};
const STREAMS_WITH_CORE_ROWS = [{
  ...RECORD, id: 'aes67:10.77.0.21:1311738121', name: 'Studio A Main', source: '10.77.0.21', destination: '239.69.1.21',
  detail: [['Session', 'Studio A Main'], ['Multicast', '239.69.1.21'], ['Source', '10.77.0.21'], ['Discovery', 'SAP / SDP']],
}];
const CLOCKS = [{
  id: 'ptpv2:0:001dc1fffe0a0b0c', protocol: 'ptpv2', name: 'Grandmaster 00:1d:c1:ff:fe:0a:0b:0c', domain: 0,
  source: '10.77.0.30', nic: 'eth0', lastSeenMs: 0,
  detail: [['Grandmaster', '00:1d:c1:ff:fe:0a:0b:0c'], ['Domain', '0'], ['Priority1', '100'], ['Priority2', '128'],
    ['Clock Class', '6 · GM, primary ref (locked)'], ['Source', '10.77.0.30']],
}];

describe('names from the network', () => {
  const LONG = 'N'.repeat(7900);
  const HUGE = 'L'.repeat(64000);
  const RLO = '\u202Eexe.txt';
  const streams = [
    { ...RECORD, id: 'aes67:10.77.0.70:1', name: LONG, source: '10.77.0.70', destination: '239.69.7.1' },
    { ...RECORD, id: 'aes67:10.77.0.71:1', name: RLO, source: '10.77.0.71', destination: '239.69.7.2' },
    { ...RECORD, id: 'aes67:10.77.0.72:1', name: 'Short', source: '10.77.0.72', destination: '239.69.7.3' },
    { ...RECORD, id: 'livewire:10.77.0.73:1', protocol: 'livewire', name: HUGE, source: '10.77.0.73', destination: '239.192.0.1',
      detail: [['Terminal', HUGE]] },
  ];
  const paneBox = (page) => page.locator('.view-transmitters .details').boundingBox();
  const geometry = (page) => page.evaluate(() => {
    const h = document.querySelector('.details-title');
    const pane = document.querySelector('.view-transmitters .details');
    return { h: h.getBoundingClientRect().height, hw: h.scrollWidth, pw: pane.clientWidth, ps: pane.scrollWidth };
  });

  test('long names wrap or are cut inside their pane, with the whole in the title; an override is isolated', async () => {
    const { page, context } = await open({ streams, duplicates: [] });
    await rows(page).first().waitFor();
    await page.locator('.stream-row[data-id="aes67:10.77.0.72:1"]').click();
    await page.locator('.details-title', { hasText: 'Short' }).waitFor();
    const normal = await paneBox(page);

    for (const [id, group] of [['aes67:10.77.0.70:1', 'sap'], ['livewire:10.77.0.73:1', 'livewire']]) {
      await page.locator(`.filter-tab[data-group="${group}"]`).click();
      const row = page.locator(`.stream-row[data-id="${id}"]`);
      await row.click();
      // The row's name carries the whole name as its title.
      const full = group === 'sap' ? LONG : HUGE;
      assert.equal(await row.locator('.row-name').getAttribute('title'), full);
      await page.waitForFunction((n) => document.querySelector('.details-title')?.title?.length === n, full.length);
      const g = await geometry(page);
      assert.deepEqual(await paneBox(page), normal, 'the pane keeps its place and size');
      assert.ok(g.hw <= g.pw && g.ps <= g.pw + 1, `nothing runs off sideways: ${JSON.stringify(g)}`);
      assert.ok(g.h < 120, `the heading takes a few lines, not the pane: ${JSON.stringify(g)}`);
    }

    await page.locator('.filter-tab[data-group="sap"]').click();
    const rlo = page.locator('.stream-row[data-id="aes67:10.77.0.71:1"] .row-name');
    assert.equal(await rlo.textContent(), 'exe.txt');
    assert.equal(await rlo.evaluate((el) => getComputedStyle(el).unicodeBidi), 'isolate');
    await rlo.click();
    const title = page.locator('.details-title');
    await title.filter({ hasText: 'exe.txt' }).waitFor();
    assert.equal(await title.evaluate((el) => getComputedStyle(el).unicodeBidi), 'isolate');
    await context.close();
  });
});

describe('Router column headers', () => {
  test('each header is a narrow column whose label reads bottom to top inside it', async () => {
    const { page, context } = await open();
    await tab(page, 'Router');
    await page.locator('.col-head').first().waitFor();
    await page.locator('.all-cols').click();
    await page.locator('.col-head.channel').first().waitFor();
    const faults = await page.evaluate(ROUTER_HEAD_FAULTS);
    assert.deepEqual(faults, []);
    await context.close();
  });
});

/** The Router's column headers as they must be drawn in every engine (also run in the real window). */
export const ROUTER_HEAD_FAULTS = () => {
  const out = [];
  const heads = [...document.querySelectorAll('.matrix .col-head')];
  if (heads.length === 0) out.push('no column headers');
  for (const th of heads) {
    const name = th.textContent.trim();
    const cell = th.getBoundingClientRect();
    const label = th.querySelector('.col-label').getBoundingClientRect();
    if (cell.width > 40) out.push(`${name}: the column is ${cell.width}px wide`);
    if (label.height <= label.width) out.push(`${name}: the label is not upright (${label.width}×${label.height})`);
    if (label.left < cell.left - 1 || label.right > cell.right + 1 || label.top < cell.top - 1 || label.bottom > cell.bottom + 1) {
      out.push(`${name}: the label leaves its cell`);
    }
    // Reading bottom to top: the chevron (first in the label) sits below the name.
    const chevron = th.querySelector('.chevron')?.getBoundingClientRect();
    const text = th.querySelector('.col-label > span:not(.muted)').getBoundingClientRect();
    if (chevron && chevron.top < text.bottom - 1) out.push(`${name}: the chevron is not below the name`);
  }
  return out;
};
