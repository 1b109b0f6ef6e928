// The five tabs, the player bar and the metering rail against the stand-in
// core: duplicate stepping, favourites, Livewire channel numbers, the mDNS
// check, player selectors and path, loudness, drag-and-drop and matrix
// routing with their commands, network texts drawn as text, screenshots of
// every tab in dark and light mode, and the redraw time of 4000 streams.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { callArgs, eventually, screenshot, useBrowser } from './harness.mjs';
import { open, rowIds, rows, selectedId, tab, waitCall } from './viewpage.mjs';

useBrowser();

describe('Transmitters', () => {
  test('the DUPLICATES badge steps through the conflicting streams', async () => {
    const { page, context } = await open();
    await rows(page).first().waitFor();
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await page.locator('.badge.duplicates').click();
      seen.push(await selectedId(page));
    }
    assert.deepEqual(seen, ['aes67:10.77.0.21:1311738121', 'aes67:10.77.0.22:77', 'aes67:10.77.0.21:1311738121']);
    // The details follow the selection; the SDP is selectable text.
    await eventually(async () => assert.equal(await page.locator('.details-title').textContent(), 'Studio A Main'));
    await eventually(async () => assert.equal(await page.locator('.sdp pre.selectable').count(), 1));
    await eventually(async () => assert.deepEqual(await page.locator('.detail-row dt').allTextContents().then((l) => l.slice(0, 6)), [
      'Channels', 'Sample Rate (Hz)', 'Source', 'Stream · primary', 'Stream · secondary', 'Interface',
    ]));
    await context.close();
  });

  test('favourites: offline ones are not listed and come back starred; stars are saved', async () => {
    const favourites = { transmitters: ['Studio A Main|10.77.0.21', 'Returning Feed|10.77.0.99'], receivers: [] };
    const { page, context } = await open({ favourites, settings: { transmittersFavouritesOnly: true } });
    await page.locator('.stream-row[data-id="aes67:10.77.0.21:1311738121"]').waitFor();
    await eventually(async () => assert.deepEqual(await rowIds(page), ['aes67:10.77.0.21:1311738121']));
    // The badges still count everything.
    await eventually(async () => assert.equal(await page.locator('.filter-tab[data-group="sap"] .count').textContent(), '2'));
    // The missing favourite announces itself again.
    await page.evaluate(() => {
      const s = {
        id: 'aes67:10.77.0.99:5', protocol: 'aes67', name: 'Returning Feed', source: '10.77.0.99', destination: '239.69.9.9',
        port: 5004, nic: 'eth0', channels: 2, sampleRate: 48000, codec: 'L24', lastSeenMs: 0, sdp: '', detail: [],
        redundant: false, legs: [], txChannels: [], rxChannels: 0, rxChannelList: [],
      };
      window.__survane_event('ip:streams', [s]);
    });
    await page.locator('.stream-row[data-id="aes67:10.77.0.99:5"] .star.on').waitFor();
    // Favourites-only off: starring another stream saves both sets whole.
    await page.locator('.star-switch').click();
    await page.evaluate(() => window.__survane_event('ip:streams', []));
    await page.evaluate(() =>
      window.__survane_event('ip:streams', [{
        id: 'aes67:10.77.0.22:77', protocol: 'aes67', name: 'Newsroom Mic 1', source: '10.77.0.22', destination: '239.69.1.21',
        port: 5004, nic: 'eth0', channels: 1, sampleRate: 48000, codec: 'L16', lastSeenMs: 0, sdp: '', detail: [],
        redundant: false, legs: [], txChannels: [], rxChannels: 0, rxChannelList: [],
      }]));
    await page.locator('.stream-row[data-id="aes67:10.77.0.22:77"] .star').click();
    await waitCall(page, 'save_favourites');
    const saved = (await callArgs(page, 'save_favourites')).at(-1).favourites;
    assert.deepEqual(saved.transmitters.sort(), [...favourites.transmitters, 'Newsroom Mic 1|10.77.0.22'].sort());
    assert.deepEqual(saved.receivers, []);
    const settings = (await callArgs(page, 'save_settings')).at(-1).settings;
    assert.equal(settings.transmittersFavouritesOnly, false);
    await context.close();
  });

  test('Livewire streams show their channel number in the Stream and IP modes', async () => {
    const { page, context } = await open({ settings: { transmittersSort: 'stream' } });
    await rows(page).first().waitFor();
    await page.locator('.filter-tab[data-group="livewire"]').click();
    const second = async (id) => page.locator(`.stream-row[data-id="${id}"] .row-address`);
    await eventually(async () => assert.equal(await (await second('livewire:10.77.0.40:5602')).textContent(), '5602'));
    await eventually(async () => assert.equal(await (await second('livewire:10.77.0.40:5602')).getAttribute('title'), '5602 · 239.192.21.226'));
    await eventually(async () => assert.equal(await (await second('livewire:10.77.0.41:1')).textContent(), '239.193.0.1'));
    // Numeric multicast order: 239.192.3.233 (1001) before 239.192.21.226 (5602), then 239.193.0.1, unrouted last.
    await eventually(async () => assert.deepEqual(await rowIds(page), [
      'livewire:10.77.0.40:1001', 'livewire:10.77.0.40:5602', 'livewire:10.77.0.41:1', 'livewire-dst:10.77.0.40:1',
    ]));
    // IP mode: folders by sender, named after the Livewire node; a click collapses one.
    await page.locator('.sort-toggle[data-mode="stream"]').click();
    await page.locator('.sort-toggle[data-mode="name"]').click();
    await page.locator('.sort-toggle[data-mode="ip"]').waitFor();
    const folders = await page.locator('.stream-list .vspace .folder').evaluateAll((els) => els.map((e) => e.textContent));
    assert.deepEqual(folders, ['▾xNode Studio 110.77.0.403', '▾10.77.0.411']);
    await page.locator('.stream-list .vspace .folder[data-folder="10.77.0.40"]').click();
    await eventually(async () => assert.deepEqual(await rowIds(page), ['livewire:10.77.0.41:1']));
    const saved = (await callArgs(page, 'save_settings')).at(-1).settings;
    assert.equal(saved.transmittersSort, 'ip');
    await context.close();
  });

  test('without mDNS only AES67 (SAP) and Livewire are offered', async () => {
    const { page, context } = await open({ mdns: false });
    await rows(page).first().waitFor();
    await eventually(async () => assert.deepEqual(await page.locator('.filter-tab > span:first-child').allTextContents(), ['AES67 (SAP)', 'Livewire']));
    await tab(page, 'Receivers');
    await eventually(async () => assert.deepEqual(await page.locator('.filter-tab > span:first-child').allTextContents(), ['Livewire']));
    await context.close();
  });

  test('network texts are drawn as text, never as markup', async () => {
    const evil = '<img src=x onerror="window.__pwned=1">';
    const { page, context } = await open({
      streams: [{
        id: 'aes67:10.77.0.66:1', protocol: 'aes67', name: evil, source: '10.77.0.66', destination: '239.69.6.6', port: 5004,
        nic: 'eth0', channels: 2, sampleRate: 48000, codec: 'L24', lastSeenMs: 0,
        sdp: `v=0\r\ns=${evil}<script>window.__pwned=2</script>\r\n`, detail: [[evil, `<b onclick="x()">${evil}</b>`]],
        redundant: false, legs: [], txChannels: [], rxChannels: 0, rxChannelList: [],
      }],
    });
    await rows(page).first().click();
    await eventually(async () => assert.equal(await page.locator('.stream-row .row-name').textContent(), evil));
    await eventually(async () => assert.equal(await page.locator('.details-title').textContent(), evil));
    await eventually(async () => assert.ok((await page.locator('.sdp pre').textContent()).includes('<script>')));
    await eventually(async () => assert.equal(await page.locator('.details img, .stream-list img, .details script, .details b').count(), 0));
    await eventually(async () => assert.equal(await page.evaluate(() => window.__pwned), undefined));
    await context.close();
  });
});

describe('player bar', () => {
  test('channel selectors, output device and path; changes restart a playing monitor at once', async () => {
    const { page, context } = await open({ settings: { redundancyPath: 1 } });
    await rows(page).first().waitFor();
    // Two channels and no second leg: no selectors, no Path; the own address although position 2 is remembered.
    await page.locator('.stream-row[data-id="aes67:10.77.0.22:77"]').dblclick();
    await waitCall(page, 'start_monitor');
    await eventually(async () => assert.equal(await page.locator('.player-left, .player-right, .player-path').count(), 0));
    assert.deepEqual((await callArgs(page, 'start_monitor'))[0], {
      streamId: 'aes67:10.77.0.22:77', left: 0, right: 0, device: 'Built-in Output', leg: null,
    });
    await page.locator('.activity.on').waitFor();
    // A redundant stream offers both paths with label and address; the remembered second one plays.
    await page.locator('.stream-row[data-id="aes67:10.77.0.21:1311738121"]').dblclick();
    await waitCall(page, 'start_monitor', 2);
    await eventually(async () => assert.deepEqual(await page.locator('.player-path option').allTextContents(), ['primary · 239.69.1.21', 'secondary · 239.169.1.21']));
    await eventually(async () => assert.equal(await page.locator('.player-left, .player-right').count(), 0));
    assert.deepEqual((await callArgs(page, 'start_monitor'))[1], {
      streamId: 'aes67:10.77.0.21:1311738121', left: 0, right: 1, device: 'Built-in Output', leg: 1,
    });
    await page.locator('.player-path').selectOption({ value: '0' });
    await waitCall(page, 'start_monitor', 3);
    await eventually(async () => assert.equal((await callArgs(page, 'start_monitor'))[2].leg, 0));
    await eventually(async () => assert.equal((await callArgs(page, 'save_settings')).at(-1).settings.redundancyPath, 0));
    await page.locator('.player-device').selectOption('USB Audio CODEC');
    await waitCall(page, 'start_monitor', 4);
    await eventually(async () => assert.equal((await callArgs(page, 'start_monitor'))[3].device, 'USB Audio CODEC'));
    // Eight channels: selectors appear; a change of the right channel restarts with it.
    await page.locator('.filter-tab[data-group="mdns"]').click();
    await page.locator('.stream-row[data-id="ravenna:10.77.0.30:Horus_1"]').dblclick();
    await waitCall(page, 'start_monitor', 5);
    await page.locator('.player-left').selectOption({ value: '4' });
    await waitCall(page, 'start_monitor', 6);
    await page.locator('.player-right').selectOption({ value: '5' });
    await waitCall(page, 'start_monitor', 7);
    assert.deepEqual((await callArgs(page, 'start_monitor'))[6], {
      streamId: 'ravenna:10.77.0.30:Horus_1', left: 4, right: 5, device: 'USB Audio CODEC', leg: null,
    });
    await page.locator('.player-stop').click();
    await waitCall(page, 'stop_monitor');
    await page.locator('.activity:not(.on)').waitFor();
    await context.close();
  });

  test('a unicast Dante flow disables the whole row', async () => {
    const { page, context } = await open();
    await rows(page).first().waitFor();
    await page.locator('.filter-tab[data-group="mdns"]').click();
    await page.locator('.stream-row[data-id="dante:10.77.0.60"]').dblclick();
    await eventually(async () => assert.equal(await page.locator('.player-bar.disabled').count(), 1));
    await eventually(async () => assert.equal(await page.locator('.player-play').isDisabled(), true));
    await eventually(async () => assert.match(await page.locator('.detail-row', { hasText: 'Stream' }).first().textContent(), /unicast/));
    await page.waitForTimeout(100);
    assert.equal((await callArgs(page, 'start_monitor')).length, 0);
    await context.close();
  });

  test('the LUFS tab shows "—" for Integrated until the core sends a number; Reset restarts the time', async () => {
    const { page, context } = await open({ integratedAfterMs: 1500 });
    await rows(page).first().waitFor();
    await page.locator('.rail-tab', { hasText: 'LUFS' }).click();
    await eventually(async () => assert.equal(await page.locator('.lufs-integrated').textContent(), '—'));
    await page.locator('.stream-row[data-id="aes67:10.77.0.22:77"]').dblclick();
    await page.locator('.lufs-momentary', { hasText: '-23.0' }).waitFor();
    await eventually(async () => assert.equal(await page.locator('.lufs-integrated').textContent(), '—'));
    await page.locator('.lufs-integrated', { hasText: '-23.4' }).waitFor();
    await page.locator('.lufs-time', { hasText: '0:01' }).waitFor();
    await page.locator('.lufs-reset').click();
    await waitCall(page, 'reset_loudness');
    await page.locator('.lufs-time', { hasText: '0:00' }).waitFor();
    await context.close();
  });
});

describe('routing', () => {
  test('dragging a Dante channel onto a receive channel subscribes it', async () => {
    const { page, context } = await open();
    await tab(page, 'Receivers');
    await page.locator('.stream-row[data-id="dante-rx:10.77.0.50@eth0"]').click();
    await waitCall(page, 'list_dante_active_routes');
    await eventually(async () => assert.deepEqual(await page.locator('.routing-row .rx-sub').allTextContents(), ['Out 1@Horus', '<none>']));
    const source = page.locator('.compat-channel[data-stream="dante:10.77.0.60"][data-channel="1"]');
    await source.dragTo(page.locator('.routing-row[data-channel="2"]'));
    await waitCall(page, 'dante_subscribe');
    assert.deepEqual(await callArgs(page, 'dante_subscribe'), [
      { deviceIp: '10.77.0.50', rxChannel: 2, txDevice: 'Stagebox', txChannel: 'Out 2', nicIp: '10.77.0.1' },
    ]);
    // The receivers are read again and the new subscription is shown.
    await page.locator('.routing-row[data-channel="2"] .rx-sub', { hasText: 'Out 2@Stagebox' }).waitFor();
    // The Compatible Streams of a Dante receiver also offer multicast flows for binding.
    await page.locator('.compat-channel[data-stream="ravenna:10.77.0.30:Horus_1"][data-channel="0"]')
      .dragTo(page.locator('.routing-row[data-channel="1"]'));
    await waitCall(page, 'dante_subscribe_foreign');
    assert.deepEqual(await callArgs(page, 'dante_subscribe_foreign'), [{
      deviceIp: '10.77.0.50', rxChannel: 1, sourceIp: '10.77.0.30', multicastIp: '239.1.30.1', port: 5004, nicIp: '10.77.0.1',
    }]);
    await context.close();
  });

  test('a Livewire destination routes by drag and keeps its spinner until the read-back', async () => {
    const { page, context } = await open({ livewireReadBackMs: 600 });
    await tab(page, 'Receivers');
    await page.locator('.filter-tab[data-group="livewire"]').click();
    await page.locator('.stream-row[data-id="livewire-dst:10.77.0.40:1"]').click();
    // AES67, RAVENNA and Livewire sources, never Dante and never destinations.
    const offered = await page.locator('.compat-stream .compat-head .row-name').allTextContents();
    assert.deepEqual(offered.sort(), ['Horus 1-8', 'Newsroom Mic 1', 'Outside Feed', 'PGM 1', 'Studio 5 Mic', 'Studio A Main']);
    await page.locator('.compat-channel[data-stream="livewire:10.77.0.40:5602"][data-channel="0"]')
      .dragTo(page.locator('.routing-row[data-channel="1+2"]'));
    await page.locator('.routing-row .spinner').waitFor();
    assert.deepEqual(await callArgs(page, 'livewire_route'), [
      { deviceIp: '10.77.0.40', rxPort: 1, streamIp: '239.192.21.226', streamPort: 5004 },
    ]);
    await page.locator('.routing-row .rx-sub', { hasText: 'Studio 5 Mic (5602)' }).waitFor();
    await eventually(async () => assert.equal(await page.locator('.routing-row .spinner').count(), 0));
    await context.close();
  });

  test('Router: a click routes, a second click unroutes, a rejection restores the mark', async () => {
    const { page, context } = await open();
    await tab(page, 'Router');
    await waitCall(page, 'list_dante_receivers');
    const deviceCell = () => page.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] td').nth(1); // Stagebox column
    await eventually(async () => assert.equal(await deviceCell().getAttribute('data-mark'), 'none'));
    await deviceCell().click();
    await page.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] td[data-mark="ok"]').waitFor();
    await eventually(async () => assert.deepEqual((await callArgs(page, 'dante_subscribe')).map((a) => [a.rxChannel, a.txChannel]), [[1, 'Out 1'], [2, 'Out 2']]));
    await eventually(async () => assert.equal(await page.locator('.feeds-row th.feeds[data-id="dante:10.77.0.60"]').textContent(), '1'));
    await eventually(async () => assert.equal(await page.locator('.feeds-row th.feeds-label').textContent(), 'Receivers (1)'));
    await deviceCell().click();
    await waitCall(page, 'dante_unsubscribe', 2);
    await page.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] td').nth(1).and(page.locator('[data-mark="none"]')).waitFor();
    // Channel level: expand the row and the column.
    await page.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] .chevron').click();
    await page.locator('th.col-head[data-id="dante:10.77.0.60"] .chevron').click();
    await eventually(async () => assert.equal(await page.locator('tr.rx-row.channel').count(), 2));
    await eventually(async () => assert.equal(await page.locator('th.col-head.channel').count(), 2));
    await context.close();

    const second = await open({ reject: { dante_subscribe: 'subscribe failed: device answered 0x0010' } });
    const p2 = second.page;
    await tab(p2, 'Router');
    await waitCall(p2, 'list_dante_receivers');
    const cell = p2.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] td').nth(1);
    await cell.click();
    await p2.locator('.notice.error .notice-text', { hasText: 'subscribe failed: device answered 0x0010' }).waitFor();
    await p2.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] td.cell .spinner').waitFor({ state: 'detached' });
    await eventually(async () => assert.equal(await cell.getAttribute('data-mark'), 'none'));
    // The Livewire view offers AES67, RAVENNA and Livewire sources against the destinations.
    await p2.locator('.router-protocol').selectOption('livewire');
    const cols = await p2.locator('th.col-head').evaluateAll((els) => els.map((e) => e.dataset.id));
    assert.ok(cols.includes('ravenna:10.77.0.30:Horus_1') && cols.includes('aes67:10.77.0.22:77'), cols.join());
    assert.ok(!cols.some((c) => c.startsWith('dante:') || c.startsWith('livewire-dst:')), cols.join());
    await second.context.close();
  });
});

describe('Clocks and Devices', () => {
  test('protocol chips combine; all off leaves the list empty', async () => {
    const { page, context } = await open();
    await tab(page, 'Clocks');
    await page.locator('.clock-table tbody tr').first().waitFor();
    await eventually(async () => assert.equal(await page.locator('.clock-table tbody tr').count(), 2));
    await page.locator('.chip[data-protocol="ptpv2"]').click();
    await eventually(async () => assert.deepEqual(await page.locator('.clock-table tbody tr').evaluateAll((e) => e.map((x) => x.dataset.id)), ['livewire:10.77.0.40']));
    // A Livewire clock shows its priority in the domain column.
    await eventually(async () => assert.equal(await page.locator('.clock-table tbody tr td').nth(1).textContent(), '7'));
    await page.locator('.chip[data-protocol="ptpv1"]').click();
    await page.locator('.chip[data-protocol="livewire"]').click();
    await eventually(async () => assert.equal(await page.locator('.clock-table tbody tr').count(), 0));
    await page.locator('.chip[data-protocol="ptpv2"]').click();
    await page.locator('.clock-table tbody tr').first().click();
    await eventually(async () => assert.ok((await page.locator('.detail-row dt').allTextContents()).includes('Clock class')));
    await context.close();
  });

  test('listeners refused their ports are named with the reason while the refusal lasts', async () => {
    // Without cap_net_bind_service both PTP ports are refused; the Livewire
    // clock still listens, so its master is listed.
    const refused = [
      { label: 'PTP', group: '224.0.1.129', port: 319, nic: 'eth0', error: 'Permission denied (os error 13)' },
      { label: 'PTP', group: '224.0.1.129', port: 320, nic: 'eth0', error: 'Permission denied (os error 13)' },
    ];
    const { page, context } = await open();
    await tab(page, 'Clocks');
    await page.locator('.clock-table tbody tr').first().waitFor();
    assert.equal(await page.locator('.clock-refusals').count(), 0);
    // [what the event carries, the rows shown, whether the capability hint shows]
    const cases = [
      [refused, ['PTP 224.0.1.129:319 · eth0: Permission denied (os error 13)',
        'PTP 224.0.1.129:320 · eth0: Permission denied (os error 13)'], true],
      [[{ ...refused[0], error: 'Address already in use (os error 98)' }],
        ['PTP 224.0.1.129:319 · eth0: Address already in use (os error 98)'], false],
      [[{ label: 'Livewire clock', group: '239.192.255.2', port: 7000, nic: 'eth1', error: 'Permission denied (os error 13)' }],
        ['Livewire clock 239.192.255.2:7000 · eth1: Permission denied (os error 13)'], false],
    ];
    for (const [payload, shown, hint] of cases) {
      await page.evaluate((p) => window.__survane_event('clocks:errors', p), payload);
      await page.locator('.clock-refusals li').first().waitFor();
      assert.deepEqual(await page.locator('.clock-refusals li').allTextContents(), shown);
      assert.equal(await page.locator('.clock-refusals .refusals-hint').count(), hint ? 1 : 0, shown[0]);
    }
    // The tab keeps saying it after a switch away and back.
    await page.evaluate((p) => window.__survane_event('clocks:errors', p), refused);
    await tab(page, 'Devices');
    await tab(page, 'Clocks');
    assert.equal(await page.locator('.clock-refusals li').count(), 2);
    assert.match(await page.locator('.clock-refusals .refusals-hint').textContent(), /cap_net_bind_service/);
    await screenshot(page, 'view-clocks-refused');
    await page.evaluate(() => window.__survane_event('clocks:errors', []));
    await page.locator('.clock-refusals').waitFor({ state: 'detached' });
    await context.close();
  });

  test('devices open their own http or https address', async () => {
    const { page, context } = await open();
    await tab(page, 'Devices');
    await page.locator('.device-table tr[data-id="https://10.77.0.40:443/"]').dblclick();
    await page.locator('.device-table tr[data-id="http://10.77.0.30:80/"]').click();
    await page.locator('.open-webui', { hasText: 'Open Web UI' }).click();
    await page.waitForFunction(() => window.__standin.state.opened.length === 2);
    await eventually(async () => assert.deepEqual(await page.evaluate(() => window.__standin.state.opened), ['https://10.77.0.40:443/', 'http://10.77.0.30:80/']));
    await context.close();
  });
});

describe('screenshots and redraw time', () => {
  for (const mode of ['dark', 'light']) {
    test(`every tab in ${mode} mode`, async () => {
      const style = mode === 'dark' ? 'continuous' : 'ladder';
      const { page, context } = await open({ settings: { redundancyPath: 0, meterBarStyle: style } }, { storage: { 'avb.mode': mode } });
      await rows(page).first().waitFor();
      await page.locator('.stream-row[data-id="aes67:10.77.0.21:1311738121"]').dblclick();
      await page.locator('.activity.on').waitFor();
      await eventually(async () => assert.equal(await page.locator(`.meter-rail .bar.bar-${style}`).count(), 2));
      await screenshot(page, `view-transmitters-${mode}`);
      await tab(page, 'Receivers');
      await page.locator('.stream-row[data-id="dante-rx:10.77.0.50@eth0"]').click();
      await page.locator('.rail-tab', { hasText: 'LUFS' }).click();
      await screenshot(page, `view-receivers-${mode}`);
      await tab(page, 'Router');
      await page.locator('tr.rx-row[data-id="dante-rx:10.77.0.50@eth0"] td').nth(1).click();
      await page.locator('tr.rx-row td[data-mark="ok"]').first().waitFor();
      await page.locator('tr.rx-row .chevron').first().click();
      await page.locator('th.col-head[data-id="dante:10.77.0.60"] .chevron').click();
      await screenshot(page, `view-router-${mode}`);
      await tab(page, 'Clocks');
      await page.locator('.clock-table tbody tr').first().click();
      await screenshot(page, `view-clocks-${mode}`);
      await tab(page, 'Devices');
      await page.locator('.device-table tbody tr').first().click();
      await screenshot(page, `view-devices-${mode}`);
      await context.close();
    });
  }

  test('4000 streams: time from "ip:streams" to the painted list', async () => {
    const { page, context } = await open();
    await rows(page).first().waitFor();
    await page.locator('.sort-toggle').click(); // IP mode: folders, the heaviest arrangement
    const figures = await page.evaluate(async () => {
      const make = (round) => Array.from({ length: 4000 }, (_, i) => ({
        id: `aes67:10.${(i >> 8) & 255}.${i & 255}.${round}:${i}`, protocol: 'aes67', name: `Stream ${(i * 7919) % 4000} r${round}`,
        source: `10.${(i >> 8) & 255}.${(i >> 4) & 15}.${round}`, destination: `239.${(i >> 8) & 255}.${i & 255}.1`, port: 5004,
        nic: 'eth0', channels: 2, sampleRate: 48000, codec: 'L24/48000/2', lastSeenMs: 0, sdp: 'v=0\r\n', detail: [['Discovery', 'SAP']],
        redundant: false, legs: [], txChannels: [], rxChannels: 0, rxChannelList: [],
      }));
      const paint = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const out = [];
      for (let round = 1; round <= 12; round++) {
        const list = make(round);
        await paint();
        const t0 = performance.now();
        window.__survane_event('ip:streams', list);
        await paint();
        out.push(performance.now() - t0);
        if (!document.querySelector('.stream-list .folder')) throw new Error('list not drawn');
      }
      return out;
    });
    const sorted = [...figures].slice(2).sort((a, b) => a - b);
    const median = sorted[Math.floor(sorted.length / 2)];
    const line = `4000 streams, IP folders: median ${median.toFixed(1)} ms, max ${sorted.at(-1).toFixed(1)} ms (event to painted frame, Chromium headless)`;
    console.log(line);
    writeFileSync(join(process.env.SURVANE_ARTEFACTS, 'redraw-4000.txt'), `${line}\n${figures.map((f) => f.toFixed(1)).join(' ')}\n`);
    await eventually(async () => assert.ok(await page.locator('.stream-list .folder').count() > 0));
    await context.close();
  });
});
