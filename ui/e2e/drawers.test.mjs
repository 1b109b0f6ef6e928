// The menu drawers against the stand-in core: About with its Credits, EULA
// and history pages, the manual and FAQ following the language, the
// Configuration settings through a restart, the feedback form's payload and
// failures, and News offline and from a routed feed. Screenshots of every
// drawer in dark and light mode go to the artefacts folder.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { browser, callArgs, calls, eventually, openPage, screenshot, useBrowser } from './harness.mjs';

const NEWS_URL = 'https://www.tarvik.com/news/survane.json';

useBrowser();

async function openFromMenu(page, id) {
  await page.locator('.menu-button').click();
  await page.locator(`.menu-list [data-drawer="${id}"]`).click();
  await page.locator(`.drawer[data-drawer="${id}"]`).waitFor();
}
const drawerId = (page) => page.locator('.drawer').getAttribute('data-drawer');
/** The static page shown in the drawer: its file name, title and language. */
async function framePage(page) {
  const handle = await page.locator('.drawer-page').elementHandle();
  const frame = await handle.contentFrame();
  await frame.waitForLoadState('load');
  await frame.waitForSelector('main');
  return {
    file: new URL(frame.url()).pathname,
    title: await frame.title(),
    lang: await frame.evaluate(() => document.documentElement.lang),
    frame,
  };
}

describe('About', () => {
  test('version opens the history; Credits and EULA return to About; the maker opens in the browser', async () => {
    const { page, context, errors } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(page, 'about');
    await page.locator('.about-version', { hasText: '35.1027' }).waitFor();
    await eventually(async () => assert.ok(await page.locator('.about-badge').evaluate((img) => img.complete && img.naturalWidth > 0)));

    await page.locator('.about-version').click();
    await eventually(async () => assert.equal(await drawerId(page), 'history'));
    const history = await framePage(page);
    assert.equal(history.file, '/history.html');
    await eventually(async () => assert.equal(await history.frame.locator('section .version').first().textContent(), '35.1027'));
    await page.locator('.drawer-close').click();
    await eventually(async () => assert.equal(await drawerId(page), 'about'));

    for (const sub of ['credits', 'eula']) {
      await page.locator(`.about-${sub}`).click();
      await eventually(async () => assert.equal(await drawerId(page), sub));
      await page.locator('.drawer-close').click();
      await eventually(async () => assert.equal(await drawerId(page), 'about', `closing ${sub} returns to About`));
    }
    // Escape on a page opened from About also returns to About.
    await page.locator('.about-credits').click();
    await page.keyboard.press('Escape');
    await eventually(async () => assert.equal(await drawerId(page), 'about'));

    await page.locator('.about-maker').click();
    await page.waitForFunction(() => window.__standin.state.opened.length > 0);
    await eventually(async () => assert.deepEqual(await page.evaluate(() => window.__standin.state.opened), ['https://www.tarvik.com/']));
    await page.locator('.drawer-close').click();
    await eventually(async () => assert.equal(await page.locator('.drawer').count(), 0));
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Credits lists what is linked and bundled with the licence texts', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(page, 'about');
    await page.locator('.about-credits').click();
    const names = await page.locator('.credit summary strong').allTextContents();
    assert.deepEqual(names, ['Inter', 'Preact', 'GTK 3', 'WebKitGTK 4.1', 'PortAudio', 'OpenSSL', 'libcurl', 'Brotli', '{fmt}', 'JSON for Modern C++']);
    const credit = (i) => page.locator('.credit').nth(i).locator('.licence-text');
    await eventually(async () => assert.match(await credit(0).textContent(), /SIL OPEN FONT LICENSE/i));
    await eventually(async () => assert.match(await credit(1).textContent(), /MIT License/));
    await eventually(async () => assert.match(await credit(3).textContent(), /WebKit/));
    await eventually(async () => assert.match(await credit(5).textContent(), /OpenSSL/));
    await context.close();
  });
});

describe('manual and FAQ', () => {
  test('switching to Dutch while the FAQ is open shows the Dutch FAQ at once', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(page, 'faq');
    let faq = await framePage(page);
    assert.deepEqual([faq.file, faq.lang, faq.title], ['/survane_faq_en.html', 'en', 'Sonavel Survane — FAQ']);
    await page.locator('.language-select').selectOption('nl');
    await eventually(async () => assert.equal(await drawerId(page), 'faq'));
    await page.waitForFunction(() => document.querySelector('.drawer-page')?.getAttribute('src') === './survane_faq_nl.html');
    faq = await framePage(page);
    assert.deepEqual([faq.file, faq.lang], ['/survane_faq_nl.html', 'nl']);
    await eventually(async () => assert.match(await faq.frame.locator('main').textContent(), /Waarom ontbreekt het mDNS-tabblad/));
    await context.close();
  });

  test('the manual of the interface language with its 26 sections', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'de' } } });
    await openFromMenu(page, 'manual');
    const manual = await framePage(page);
    assert.equal(manual.file, '/user_manual_de.html');
    assert.equal(manual.title, 'Sonavel Survane — Benutzerhandbuch');
    await eventually(async () => assert.equal(await manual.frame.locator('main > section').count(), 26));
    // The navigation column stays while the main column scrolls to a section.
    await manual.frame.locator('nav a[href="#troubleshooting"]').click();
    await manual.frame.waitForFunction(() => document.querySelector('#troubleshooting').getBoundingClientRect().top < 200);
    await eventually(async () => assert.equal(await manual.frame.locator('nav').evaluate((n) => n.getBoundingClientRect().top), 0));
    await context.close();
  });
});

describe('Configuration', () => {
  test('the slider at 2 sends 120 s, saves, and is back after a restart', async () => {
    const first = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(first.page, 'configuration');
    await eventually(async () => assert.equal(await first.page.locator('#reannounce').inputValue(), '5'));
    await first.page.locator('#reannounce').fill('2');
    await first.page.waitForFunction(() => window.__standin.state.settings?.reannounceMinutes === 2);
    const order = (await calls(first.page)).filter((c) => c === 'set_reannounce_timeout' || c === 'save_settings');
    assert.deepEqual(order.slice(-2), ['set_reannounce_timeout', 'save_settings']);
    await eventually(async () => assert.deepEqual((await callArgs(first.page, 'set_reannounce_timeout')).at(-1), { secs: 120 }));
    await eventually(async () => assert.equal(await first.page.locator('.config-value').textContent(), '2 min'));
    const saved = await first.page.evaluate(() => window.__standin.state.settings);
    await first.context.close();

    // A restart: the core starts with the saved document.
    const second = await openPage(browser, { options: { settings: saved } });
    await eventually(async () => assert.deepEqual(await callArgs(second.page, 'set_reannounce_timeout'), [{ secs: 120 }]));
    await openFromMenu(second.page, 'configuration');
    await eventually(async () => assert.equal(await second.page.locator('#reannounce').inputValue(), '2'));
    await second.context.close();
  });

  test('the bar style redraws the meters at once and is saved', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await page.locator('.stream-row').first().dblclick();
    await page.locator('.meter-rail .bar').first().waitFor();
    await eventually(async () => assert.ok((await page.locator('.meter-rail .bar-continuous').count()) > 0));
    await openFromMenu(page, 'configuration');
    await page.locator('.config-choice', { hasText: 'LED Ladder' }).locator('input').check();
    await page.waitForFunction(() => window.__standin.state.settings?.meterBarStyle === 'ladder');
    await eventually(async () => assert.equal(await page.locator('.meter-rail .bar-continuous').count(), 0));
    await eventually(async () => assert.ok((await page.locator('.meter-rail .bar-ladder').count()) > 0));
    await context.close();
  });
});

const PNG_BYTES = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAFklEQVR42mP8z8DwnwEIGBkZGBgYGAAmJAQBLmSSqwAAAABJRU5ErkJggg==',
  'base64',
);

async function fill(page, { first = 'Ada', last = 'Lovelace', company = '', email = 'ada@example.org', text = 'Hello' } = {}) {
  await page.locator('input[name="firstName"]').fill(first);
  await page.locator('input[name="lastName"]').fill(last);
  await page.locator('input[name="company"]').fill(company);
  await page.locator('input[name="email"]').fill(email);
  await page.locator('.fb-editor').click();
  if (text) await page.keyboard.type(text);
}

describe('Feedback', () => {
  test('no message or no e-mail sends nothing and marks the field', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(page, 'feedback');
    await fill(page, { text: '' });
    await page.locator('.fb-send').click();
    await page.locator('.fb-message.missing').waitFor();
    await fill(page, { email: '', text: 'Hello' });
    await page.locator('.fb-send').click();
    await page.locator('.fb-email.missing').waitFor();
    await eventually(async () => assert.equal(await page.locator('.fb-message.missing').count(), 0));
    assert.ok(!(await calls(page)).includes('send_feedback'));
    await context.close();
  });

  test('a message with an image: the payload, then success clears the form', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(page, 'feedback');
    await fill(page, { company: 'Radio <One> & Co', text: 'Picture: ' });
    await page.locator('.feedback select[name="subject"]').selectOption('Report a bug');
    await page.locator('.fb-picker').setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: PNG_BYTES });
    await page.locator('.fb-editor img').waitFor();
    await page.locator('.fb-send').click();
    await page.locator('.fb-sent').waitFor();
    const [{ payload }] = await callArgs(page, 'send_feedback');
    const dataUrl = `data:image/png;base64,${PNG_BYTES.toString('base64')}`;
    assert.equal(payload.displayName, 'Ada Lovelace');
    assert.equal(payload.fromEmail, 'ada@example.org');
    assert.equal(payload.subject, 'Report a bug');
    assert.deepEqual(payload.attachments, [{ name: 'image-1.png', mime: 'image/png', data: dataUrl }]);
    assert.ok(payload.htmlBody.startsWith('<p><strong>Company:</strong> Radio &lt;One&gt; &amp; Co</p>'), payload.htmlBody);
    assert.match(payload.htmlBody, /Picture:(\s|&nbsp;)*\[image-1\.png\]/);
    assert.ok(!payload.htmlBody.includes('data:'), 'the image travels only as the attachment');
    await eventually(async () => assert.equal(await page.locator('input[name="firstName"]').inputValue(), ''));
    await context.close();
  });

  test('a rejected send shows the text and keeps the form', async () => {
    const text = "Invalid e-mail address: 'ada@'";
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' }, reject: { send_feedback: text } } });
    await openFromMenu(page, 'feedback');
    await fill(page, { email: 'ada@' });
    await page.locator('.fb-send').click();
    await page.locator('.fb-failed').waitFor();
    await eventually(async () => assert.match(await page.locator('.fb-failed').textContent(), /Invalid e-mail address: 'ada@'/));
    await eventually(async () => assert.equal(await page.locator('input[name="email"]').inputValue(), 'ada@'));
    await eventually(async () => assert.equal(await page.locator('.fb-editor').textContent(), 'Hello'));
    await context.close();
  });
});

describe('News', () => {
  test('offline: "No Internet connection." in the interface language', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await openFromMenu(page, 'news');
    await page.locator('.news-offline', { hasText: 'No Internet connection.' }).waitFor();
    await page.locator('.language-select').selectOption('fr');
    await page.locator('.news-offline', { hasText: 'Pas de connexion Internet.' }).waitFor();
    await context.close();
  });

  test('a routed feed is shown as text and its links open in the browser', async () => {
    const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } } });
    await context.route(NEWS_URL, (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        headers: { 'access-control-allow-origin': '*' },
        body: JSON.stringify({
          items: [
            { date: '2026-10-27', title: 'Survane 35.1027 <img src=x onerror="window.__pwned=1">', text: 'Favourites for transmitters and receivers.', url: 'https://www.tarvik.com/news/35-1027' },
            { date: '2026-08-19', title: 'Survane 35.0819', text: 'Re-announce timeout slider.', url: 'javascript:window.__pwned=2' },
          ],
        }),
      }),
    );
    await openFromMenu(page, 'news');
    await page.locator('.news-item').nth(1).waitFor();
    await eventually(async () => assert.equal(await page.locator('.news-title').first().textContent(), 'Survane 35.1027 <img src=x onerror="window.__pwned=1">'));
    await eventually(async () => assert.equal(await page.locator('.news-list img').count(), 0));
    await eventually(async () => assert.equal(await page.locator('.news-item').nth(1).locator('.news-link').count(), 0, 'no link for a non-http address'));
    await page.locator('.news-link').first().click();
    await page.waitForFunction(() => window.__standin.state.opened.length > 0);
    await eventually(async () => assert.deepEqual(await page.evaluate(() => window.__standin.state.opened), ['https://www.tarvik.com/news/35-1027']));
    await eventually(async () => assert.equal(await page.evaluate(() => window.__pwned), undefined));
    await screenshot(page, 'drawer-news-feed');
    await context.close();
  });
});

describe('screenshots', () => {
  for (const mode of ['dark', 'light']) {
    test(`every drawer in ${mode} mode`, async () => {
      const { page, context } = await openPage(browser, { options: { settings: { language: 'en' } }, storage: { 'avb.mode': mode } });
      for (const id of ['about', 'news', 'manual', 'faq', 'feedback', 'configuration']) {
        await openFromMenu(page, id);
        if (id === 'news') await page.locator('.news-offline').waitFor();
        if (id === 'manual' || id === 'faq') await framePage(page);
        await screenshot(page, `drawer-${id}-${mode}`);
        await page.locator('.drawer-close').click();
      }
      await openFromMenu(page, 'about');
      for (const id of ['credits', 'eula', 'history']) {
        await page.locator(id === 'history' ? '.about-version' : `.about-${id}`).click();
        if (id === 'history') await framePage(page);
        await screenshot(page, `drawer-${id}-${mode}`);
        await page.locator('.drawer-close').click();
      }
      await context.close();
    });
  }

  test('the manual in English and Italian', async () => {
    for (const language of ['en', 'it']) {
      const { page, context } = await openPage(browser, { options: { settings: { language } } });
      await openFromMenu(page, 'manual');
      await framePage(page);
      await screenshot(page, `manual-${language}`);
      await context.close();
    }
  });
});
