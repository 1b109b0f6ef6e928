// Edge cases of the Transmitters, Receivers, Router, Clocks and Devices views
// against the stand-in core: lists that shrink under a scrolled view, drops
// onto channels that already carry the source, duplicate stepping through
// the favourites switch, the Receivers' second line, the player's restarts
// and the Livewire clock master's name.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, callArgs, eventually, openPage, screenshot, useBrowser } from './harness.mjs';
import { open, rowIds, rows, selectedId, tab } from './viewpage.mjs';

useBrowser();

/** SAP streams from many senders, so the IP order makes many folders. */
const manyStreams = (n) => Array.from({ length: n }, (_, i) => ({
  id: `aes67:10.78.${i >> 4}.${i & 15}:${i}`, protocol: 'aes67', name: `Feed ${String(i).padStart(3, '0')}`,
  source: `10.78.${i >> 4}.${i & 15}`, destination: `239.78.${i >> 8}.${i & 255}`, port: 5004, nic: 'eth0', channels: 2,
  sampleRate: 48000, codec: 'L24/48000/2', lastSeenMs: 0, sdp: '', detail: [['Discovery', 'SAP']], redundant: false,
  legs: [], txChannels: [], rxChannels: 0, rxChannelList: [],
}));

describe('lists', () => {
  test('a list scrolled far down keeps its view when it shrinks under a filter or by ageing', async () => {
    const { page, context, errors } = await open({ streams: manyStreams(300), duplicates: [], settings: { transmittersSort: 'ip' } });
    await rows(page).first().waitFor();
    const scrollToEnd = () => page.locator('.stream-list').evaluate((el) => {
      el.scrollTop = el.scrollHeight;
      el.dispatchEvent(new Event('scroll'));
    });
    await scrollToEnd();
    await page.locator('.stream-row[data-id="aes67:10.78.18.11:299"]').waitFor();
    // Typing a filter leaves one row, far above the old scroll offset.
    await page.locator('.filter-input').fill('Feed 007');
    await page.locator('.stream-row[data-id="aes67:10.78.0.7:7"], .error-panel').first().waitFor();
    await eventually(async () => assert.deepEqual(await page.locator('.error-panel').allTextContents(), []));
    await eventually(async () => assert.deepEqual(await rowIds(page), ['aes67:10.78.0.7:7']));
    // Streams ageing out of a scrolled list.
    await page.locator('.filter-input').fill('');
    await scrollToEnd();
    await page.locator('.stream-row[data-id="aes67:10.78.18.11:299"]').waitFor();
    await page.evaluate((list) => window.__survane_event('ip:streams', list), manyStreams(3));
    await page.locator('.stream-row[data-id="aes67:10.78.0.2:2"], .error-panel').first().waitFor();
    await eventually(async () => assert.deepEqual(await page.locator('.error-panel').allTextContents(), []));
    assert.deepEqual(errors, []);
    await screenshot(page, 'list-shrunk-ip-mode');
    await context.close();
  });
});

describe('duplicates', () => {
  test('stepping lifts favourites-only, so the stream stepped to is listed', async () => {
    const favourites = { transmitters: ['Horus 1-8|10.77.0.30'], receivers: [] };
    const { page, context } = await open({ favourites, settings: { transmittersFavouritesOnly: true } });
    await page.locator('.star-switch.on').waitFor();
    await page.locator('.badge.duplicates').click();
    await page.locator('.stream-list .stream-row.selected').waitFor();
    await eventually(async () => assert.equal(await selectedId(page), 'aes67:10.77.0.21:1311738121'));
    await eventually(async () => assert.equal(await page.locator('.star-switch.on').count(), 0));
    await eventually(async () => assert.equal((await callArgs(page, 'save_settings')).at(-1).settings.transmittersFavouritesOnly, false));
    await page.locator('.badge.duplicates').click();
    await eventually(async () => assert.equal(await selectedId(page), 'aes67:10.77.0.22:77'));
    await screenshot(page, 'view-transmitters-duplicate-stepped');
    await context.close();
  });
});

describe('Receivers', () => {
  test('the IP and Stream modes show the stream a destination receives, with both values in the hover title', async () => {
    const dst = (n, destination, port) => ({
      id: `livewire-dst:10.77.0.40:${n}`, protocol: 'livewire', name: `xNode Out ${n}`, source: '10.77.0.40', destination,
      port, nic: 'eth0', channels: 2, sampleRate: 48000, codec: 'Livewire', lastSeenMs: 0, sdp: '',
      detail: [['Terminal', 'xNode Studio 1']], redundant: false, legs: [], txChannels: [], rxChannels: 0, rxChannelList: [],
    });
    const list = [dst(1, '239.192.21.226', 5004), dst(2, '239.193.0.1', 5004), dst(3, '', 0)];
    const line = (page, n) => page.locator(`.stream-row[data-id="livewire-dst:10.77.0.40:${n}"] .row-address`);
    for (const sort of ['ip', 'stream']) {
      const { page, context } = await open({ streams: list, duplicates: [], settings: { receiversSort: sort } });
      await tab(page, 'Receivers');
      await page.locator('.filter-tab[data-group="livewire"]').click();
      await line(page, 1).waitFor();
      const got = [];
      for (const n of [1, 2, 3]) got.push([await line(page, n).textContent(), await line(page, n).getAttribute('title')]);
      assert.deepEqual(got, [['5602', '5602 · 239.192.21.226'], ['239.193.0.1', null], ['<none>', null]], sort);
      if (sort === 'ip') await screenshot(page, 'view-receivers-livewire-ip-mode');
      await context.close();
    }
  });
});

describe('routing', () => {
  test('a drop onto a channel that already carries the source leaves the route in place', async () => {
    const { page, context } = await open();
    await tab(page, 'Receivers');
    await page.locator('.stream-row[data-id="dante-rx:10.77.0.50@eth0"]').click();
    const source = page.locator('.compat-channel[data-stream="dante:10.77.0.60"][data-channel="1"]');
    const target = page.locator('.routing-row[data-channel="2"]');
    await source.dragTo(target);
    await page.locator('.routing-row[data-channel="2"] .rx-sub', { hasText: 'Out 2@Stagebox' }).waitFor();
    await page.locator('.routing-row[data-channel="2"] .spinner').waitFor({ state: 'detached' });
    // The same drop again: the handler runs within the drop, so its commands are in by now.
    await source.dragTo(target);
    await page.evaluate(() => new Promise((r) => setTimeout(r, 50)));
    await eventually(async () => assert.deepEqual(await callArgs(page, 'dante_unsubscribe'), []));
    await eventually(async () => assert.equal((await callArgs(page, 'dante_subscribe')).length, 1));
    await eventually(async () => assert.equal(await page.locator('.routing-row[data-channel="2"] .rx-sub').textContent(), 'Out 2@Stagebox'));
    await context.close();
  });
});

describe('languages', () => {
  const TEXTS = {
    en: ['Open Web UI', 'Goniometer', 'Level history'],
    de: ['Weboberfläche öffnen', 'Goniometer', 'Pegelverlauf'],
    es: ['Abrir interfaz web', 'Goniómetro', 'Historial de nivel'],
    fr: ["Ouvrir l'interface web", 'Goniomètre', 'Historique du niveau'],
    it: ['Apri interfaccia web', 'Goniometro', 'Cronologia del livello'],
    nl: ['Webinterface openen', 'Goniometer', 'Niveauverloop'],
    pt: ['Abrir interface web', 'Goniómetro', 'Histórico de nível'],
  };
  for (const [language, [open, goniometer, history]] of Object.entries(TEXTS)) {
    test(`${language}: the Devices button and the rail's views speak it`, async () => {
      const { page, context } = await openPage(browser, { options: { extras: true, settings: { language } } });
      await page.locator('.stream-list .stream-row').first().waitFor();
      await eventually(async () => assert.equal(await page.locator('.meter-rail .goniometer').getAttribute('aria-label'), goniometer));
      await eventually(async () => assert.equal(await page.locator('.meter-rail .history').getAttribute('aria-label'), history));
      await page.locator('.tabbar .tab').nth(4).click();
      await page.locator('.device-table tbody tr').first().click();
      await eventually(async () => assert.equal(await page.locator('.open-webui').textContent(), open));
      if (language === 'de') await screenshot(page, 'view-devices-de');
      await context.close();
    });
  }
});

describe('update button', () => {
  test('a check that could not reach the server shows "Update failed" and the button stays for another try', async () => {
    const { page, context } = await open({ update: { available: false, latest: '' } });
    await page.locator('.update-button').click();
    await page.locator('.notice.error', { hasText: 'Update failed' }).waitFor();
    await eventually(async () => assert.equal(await page.locator('.notice.error .notice-text').textContent(), 'the update server could not be reached'));
    await eventually(async () => assert.equal(await page.locator('.notice.success').count(), 0));
    await eventually(async () => assert.equal(await page.locator('.update-button').isEnabled(), true));
    await screenshot(page, 'update-failed');
    await page.locator('.update-button').click();
    await page.waitForFunction(() => window.__standin.calls.filter((c) => c.cmd === 'check_update').length >= 3);
    await context.close();
  });
});

describe('Clocks', () => {
  test("a Livewire clock master is named after its node once the node's advertisement has arrived", async () => {
    // Only streams of other senders at first: the master shows its address.
    const { page, context } = await open({ extras: false });
    await tab(page, 'Clocks');
    const row = page.locator('.clock-table tbody tr[data-id="livewire:10.77.0.40"] td').first();
    await row.waitFor();
    await eventually(async () => assert.equal(await row.textContent(), '10.77.0.40'));
    await page.evaluate(() => window.__survane_event('ip:streams', [{
      id: 'livewire:10.77.0.40:5602', protocol: 'livewire', name: 'Studio 5 Mic', source: '10.77.0.40',
      destination: '239.192.21.226', port: 5004, nic: 'eth0', channels: 2, sampleRate: 48000, codec: 'L24 (Livewire)',
      lastSeenMs: 0, sdp: '', detail: [['Terminal', 'xNode Studio 1'], ['Channel', '5602']], redundant: false, legs: [],
      txChannels: [], rxChannels: 0, rxChannelList: [],
    }]));
    await page.locator('.clock-table tbody tr[data-id="livewire:10.77.0.40"] td', { hasText: 'xNode Studio 1' }).waitFor();
    await page.locator('.clock-table tbody tr[data-id="livewire:10.77.0.40"]').click();
    await eventually(async () => assert.equal(await page.locator('.details-title').textContent(), 'xNode Studio 1'));
    await screenshot(page, 'view-clocks-livewire-master');
    await context.close();
  });
});
