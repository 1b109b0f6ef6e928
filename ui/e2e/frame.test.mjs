// The frame against the stand-in core: start-up duties, top bar, tabs,
// bottom bar, themes and modes, languages, notices, selection and the
// context menu. Screenshots of the frame go to the artefacts folder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, callArgs, calls, eventually, openPage, screenshot, useBrowser, waitShown } from './harness.mjs';

useBrowser();

const attr = (page, name) => page.evaluate((n) => document.documentElement.getAttribute(n), name);

describe('start-up', () => {
  test('runs the duties in order and shows the window once the frame is there', async () => {
    const { page, errors, context } = await openPage(browser, {
      options: { settings: { reannounceMinutes: 7, language: 'en' } },
    });
    await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === 'list_devices'));
    const order = (await calls(page)).filter((c) => c !== 'app_version' && c !== 'check_update');
    assert.deepEqual(order.slice(0, 9), [
      'load_settings',
      'set_reannounce_timeout',
      'list_nics',
      'start_ip_discovery',
      'start_clock_discovery',
      'start_device_discovery',
      'mdns_available',
      'probe_local_network',
      'show_main_window',
    ]);
    await eventually(async () => assert.deepEqual(await callArgs(page, 'set_reannounce_timeout'), [{ secs: 420 }]));
    await eventually(async () => assert.deepEqual(await callArgs(page, 'start_ip_discovery'), [{ interfaces: ['eth0', 'eth1'] }]));
    await eventually(async () => assert.deepEqual(await callArgs(page, 'start_device_discovery'), [{ interfaces: ['eth0', 'eth1'] }]));
    const protocols = (await callArgs(page, 'list_streams')).map((a) => a.protocol).sort();
    assert.deepEqual(protocols, ['aes67', 'dante', 'livewire', 'ravenna']);
    // The frame was there when the window was shown.
    for (const sel of ['.topbar', '.tabbar', '.content', '.bottombar']) {
      await eventually(async () => assert.equal(await page.locator(sel).count(), 1, sel));
    }
    await eventually(async () => assert.equal(await page.title(), 'Sonavel Survane'));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('goes on after every rejected duty and still shows the window', async () => {
    const reject = {};
    for (const c of [
      'load_settings', 'set_reannounce_timeout', 'list_nics', 'start_ip_discovery', 'start_clock_discovery',
      'start_device_discovery', 'mdns_available', 'probe_local_network', 'list_streams', 'list_clocks',
      'list_devices', 'check_update', 'app_version',
    ]) reject[c] = `Command ${c} not found`;
    const { page, context } = await openPage(browser, { options: { reject } });
    await eventually(async () => assert.ok((await calls(page)).includes('probe_local_network')));
    // The first rejection shows up as an error notice with the core's text.
    await page.locator('.notice.error').first().waitFor();
    const texts = await page.locator('.notice.error .notice-text').allTextContents();
    assert.ok(texts.some((t) => t.startsWith('Command ') && t.endsWith(' not found')), texts.join(' | '));
    // Defaults when no settings could be read: 300 s.
    await eventually(async () => assert.deepEqual(await callArgs(page, 'set_reannounce_timeout'), [{ secs: 300 }]));
    await context.close();
  });

  test('shows the window even while a duty still waits for the core', async () => {
    const { page, context } = await openPage(browser, { options: { delays: { list_nics: 60000 } }, wait: false });
    await page.locator('.topbar').waitFor();
    // The deadline lies well inside the start-up guard's 45 seconds.
    await waitShown(page);
    assert.ok(!(await calls(page)).includes('start_ip_discovery'));
    await context.close();
  });
});

describe('frame', () => {
  test('has the top bar, five tabs and the bottom bar with version and maker link', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await eventually(async () => assert.equal((await page.locator('.topbar .product').textContent()).trim(), 'Survane'));
    await eventually(async () => assert.deepEqual(await page.locator('.tabbar .tab').allTextContents(), [
      'Transmitters', 'Receivers', 'Router', 'Clocks', 'Devices',
    ]));
    await page.locator('.tab', { hasText: 'Clocks' }).click();
    await eventually(async () => assert.equal(await page.locator('.tab.active').textContent(), 'Clocks'));
    await eventually(async () => assert.equal(await page.locator('.view-clocks').count(), 1));
    await page.locator('.bottombar .version', { hasText: '35.1027' }).waitFor();
    await eventually(async () => assert.equal(await page.locator('.bottombar .product-name').textContent(), 'Sonavel Survane'));
    await page.locator('.maker-link').click();
    await page.waitForFunction(() => window.__standin.state.opened.length === 1);
    await eventually(async () => assert.match((await page.evaluate(() => window.__standin.state.opened[0])), /^https:\/\//));
    assert.equal(new URL(page.url()).pathname, '/index.html');

    await page.locator('.menu-button').click();
    await eventually(async () => assert.deepEqual(await page.locator('.menu-list .item').allTextContents(), [
      'About', 'News', 'User Manual', 'FAQ', 'Feedback', 'Configuration',
    ]));
    await page.locator('.menu-list .item', { hasText: 'FAQ' }).click();
    await page.locator('.drawer[data-drawer="faq"]').waitFor();
    await page.locator('.drawer-close').click();
    await eventually(async () => assert.equal(await page.locator('.drawer').count(), 0));
    await page.locator('.menu-button').click();
    await page.locator('.menu-list .item', { hasText: 'Configuration' }).click();
    // The drawer listens for Escape once it has opened.
    await page.locator('.drawer[data-drawer="configuration"]').waitFor();
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await page.locator('.drawer').count(), 0));

    // The embedded Inter face is the one in use, upright and italic.
    const fonts = await page.evaluate(async () => {
      await Promise.all([document.fonts.load('16px Inter'), document.fonts.load('italic 16px Inter')]);
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family}/${f.style}`).sort();
    });
    assert.deepEqual(fonts, ['Inter/italic', 'Inter/normal']);
    await context.close();
  });

  test('suppresses the context menu and text selection outside selectable elements', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' }, reject: { list_nics: 'no interfaces: 10.0.0.1 unreachable' } } });
    const prevented = await page.evaluate(() => {
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 });
      return !document.querySelector('.tab').dispatchEvent(ev);
    });
    assert.equal(prevented, true);
    await page.locator('.tab', { hasText: 'Receivers' }).dblclick();
    await eventually(async () => assert.equal(await page.evaluate(() => String(getSelection())), ''));
    // Stream names and addresses can be selected and copied; the rest of a row cannot.
    await page.locator('.tab', { hasText: 'Transmitters' }).click();
    await page.locator('.filter-tab[data-group="mdns"]').click();
    const row = page.locator('.view-transmitters .stream-row', { hasText: 'Horus 1-8' });
    await row.locator('.row-channels').dblclick();
    await eventually(async () => assert.equal(await page.evaluate(() => String(getSelection())), ''));
    await row.locator('.row-address.selectable').dblclick();
    await eventually(async () => assert.match(await page.evaluate(() => String(getSelection())), /239|30|5004/));
    await page.evaluate(() => getSelection().removeAllRanges());
    const text = page.locator('.notice-text.selectable').first();
    await text.waitFor();
    await text.dblclick();
    await eventually(async () => assert.notEqual(await page.evaluate(() => String(getSelection()).trim()), ''));
    await context.close();
  });
});

describe('drops and links', () => {
  test('a dropped file or link never navigates the view', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    const prevented = await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', 'https://www.example.com/');
      dt.items.add(new File(['x'], 'evil.html', { type: 'text/html' }));
      const target = document.querySelector('.content');
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: dt });
      const drop = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt });
      target.dispatchEvent(over);
      target.dispatchEvent(drop);
      return [over.defaultPrevented, drop.defaultPrevented];
    });
    assert.deepEqual(prevented, [true, true]);
    assert.equal(new URL(page.url()).pathname, '/index.html');
    await context.close();
  });
});

describe('themes and modes', () => {
  test('starts in Illetes dark mode and keeps a picked theme and mode across a reload', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await eventually(async () => assert.equal(await attr(page, 'data-theme'), 'illetes'));
    await eventually(async () => assert.equal(await attr(page, 'data-mode'), 'dark'));
    await eventually(async () => assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), 'dark'));
    await screenshot(page, 'frame-illetes-dark');
    await page.locator('.theme-picker').click();
    await eventually(async () => assert.equal(await page.locator('.theme-list [role=option]').count(), 17));
    await screenshot(page, 'theme-list-illetes-dark');
    await page.locator('.theme-list [data-theme-id="dragonera"]').click();
    await page.locator('.mode-toggle').click();
    await eventually(async () => assert.equal(await attr(page, 'data-theme'), 'dragonera'));
    await eventually(async () => assert.equal(await attr(page, 'data-mode'), 'light'));
    await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('avb.theme')), 'dragonera'));
    await eventually(async () => assert.equal(await page.evaluate(() => localStorage.getItem('avb.mode')), 'light'));
    await eventually(async () => assert.equal(await page.locator('.theme-picker .theme-name').textContent(), 'Dragonera'));
    const primary = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--color-primary-500').trim());
    assert.equal(primary, 'oklch(65.6% .241 354.308)');
    await screenshot(page, 'frame-dragonera-light');
    await page.reload();
    await waitShown(page);
    await eventually(async () => assert.equal(await attr(page, 'data-theme'), 'dragonera'));
    await eventually(async () => assert.equal(await attr(page, 'data-mode'), 'light'));
    await context.close();
  });

  const cases = [
    { storage: { 'avb.mode': 'LIGHT' }, theme: 'illetes', mode: 'dark' },
    { storage: { 'avb.mode': 'light', 'avb.theme': 'soller' }, theme: 'soller', mode: 'light' },
    { storage: { 'avb.theme': 'nowhere' }, theme: 'illetes', mode: 'dark' },
  ];
  for (const c of cases) {
    test(`stored ${JSON.stringify(c.storage)} starts in ${c.theme} ${c.mode}`, async () => {
      const { page, context } = await openPage(browser, { storage: c.storage });
      await eventually(async () => assert.equal(await attr(page, 'data-theme'), c.theme));
      await eventually(async () => assert.equal(await attr(page, 'data-mode'), c.mode));
      await context.close();
    });
  }

  test('light and dark Illetes, dark Alcudia: screenshots', async () => {
    const { page, context } = await openPage(browser, {
      options: { settings: { language: 'en' } },
      storage: { 'avb.mode': 'light' },
    });
    await page.locator('.bottombar .version', { hasText: '35.1027' }).waitFor();
    await screenshot(page, 'frame-illetes-light');
    await page.locator('.theme-picker').click();
    await page.locator('.theme-list [data-theme-id="alcudia"]').click();
    await page.locator('.mode-toggle').click();
    await screenshot(page, 'frame-alcudia-dark');
    await context.close();
  });
});

describe('languages', () => {
  test('switches every frame text at once, without a reload, and saves the choice', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en', keep: 1 } } });
    await page.evaluate(() => (window.__marker = 1));
    await page.locator('.language-select').selectOption('nl');
    await eventually(async () => assert.equal(await page.evaluate(() => window.__marker), 1));
    await eventually(async () => assert.deepEqual(await page.locator('.tabbar .tab').allTextContents(), [
      'Zenders', 'Ontvangers', 'Router', 'Klokken', 'Apparaten',
    ]));
    await eventually(async () => assert.equal(await attr(page, 'lang'), 'nl'));
    await eventually(async () => assert.equal(await page.locator('.update-button').textContent(), 'Controleren op update'));
    await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === 'save_settings'));
    const saved = await callArgs(page, 'save_settings');
    assert.deepEqual(saved.at(-1), { settings: { language: 'nl', keep: 1 } });
    await context.close();
  });

  test('comes back in the saved language', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'pt' } } });
    await page.locator('.tab', { hasText: 'Relógios' }).waitFor();
    await eventually(async () => assert.equal(await attr(page, 'lang'), 'pt'));
    await context.close();
  });
});

describe('update button', () => {
  test('check finds nothing: green button, success notice', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    const button = page.locator('.update-button');
    await button.waitFor();
    await eventually(async () => assert.equal(await button.textContent(), 'Check for Update'));
    await button.click();
    await page.locator('.notice.success').waitFor();
    await eventually(async () => assert.equal(await page.locator('.update-button.current').count(), 1));
    await context.close();
  });

  test('an available update turns the button red and a click downloads it', async () => {
    const { page, context } = await openPage(browser, {
      options: {
        settings: { language: 'en' },
        update: { available: true, latest: '35.1201', url: 'https://updates.example.invalid/s.dmg', sha256: 'ab'.repeat(32) },
        delays: { run_update: 400 },
      },
    });
    const button = page.locator('.update-button.available');
    await button.waitFor();
    await eventually(async () => assert.equal(await button.textContent(), 'Update available'));
    await button.click();
    await page.locator('.update-busy', { hasText: 'Downloading …' }).waitFor();
    await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === 'run_update'));
    await eventually(async () => assert.deepEqual(await callArgs(page, 'run_update'), [{ url: 'https://updates.example.invalid/s.dmg', sha256: 'ab'.repeat(32) }]));
    await context.close();
  });

  test('a failed update shows the error and leaves the button as it was', async () => {
    const { page, context } = await openPage(browser, {
      options: {
        settings: { language: 'en' },
        update: { available: true, latest: '35.1201' },
        reject: { run_update: 'sha256 mismatch' },
      },
    });
    await page.locator('.update-button.available').click();
    const notice = page.locator('.notice.error', { hasText: 'sha256 mismatch' });
    await notice.waitFor();
    await eventually(async () => assert.equal(await notice.locator('.notice-title').textContent(), 'Update failed'));
    await page.locator('.update-button.available').waitFor();
    await context.close();
  });
});

describe('events', () => {
  test('a monitor error event shows an error notice', async () => {
    const { page, context } = await openPage(browser, {
      options: { settings: { language: 'en' }, monitorError: { text: 'recv failed: Network is down', afterMs: 100 } },
    });
    await page.waitForFunction(() => window.__standin.calls.some((c) => c.cmd === 'list_devices'));
    await page.evaluate(() =>
      window.webkit.messageHandlers.survane.postMessage({
        cmd: 'start_monitor', args: { streamId: 'aes67:10.77.0.21:1311738121', left: 0, right: 1, device: null, leg: null },
      }),
    );
    const notice = page.locator('.notice.error', { hasText: 'recv failed: Network is down' });
    await notice.waitFor();
    await eventually(async () => assert.equal(await notice.locator('.notice-title').textContent(), 'Monitor error'));
    await context.close();
  });

  test('the discovery events fill the lists', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await page.locator('.view-transmitters .stream-row', { hasText: 'Studio A Main' }).waitFor();
    await page.evaluate(() => window.__survane_event('ip:streams', []));
    await page.locator('.view-transmitters .empty').waitFor();
    await page.locator('.tab', { hasText: 'Devices' }).click();
    await page.locator('.view-devices tr', { hasText: 'xNode' }).waitFor();
    await context.close();
  });
});
