// The drawers' logic: returning to About, the feedback form's rules and
// payload, the news feed reader and the re-announce setting's order of calls.
import { beforeEach, describe, expect, test } from 'vitest';
import { closeDrawer, openDrawer, openDrawerId } from '../src/drawers/drawers';
import { buildPayload, dataUrlMime, emptyForm, messageIsEmpty, missingFields, type FeedbackForm } from '../src/drawers/feedback';
import { fetchNews, parseFeed } from '../src/drawers/news';
import { faqPage, manualPage } from '../src/drawers/pages';
import { setReannounceMinutes } from '../src/drawers/ConfigurationDrawer';
import { settings } from '../src/settings';
import { cmds, useStandin } from './helpers';

describe('drawer stack', () => {
  test.each([
    ['credits', 'about'],
    ['eula', 'about'],
    ['history', 'about'],
    ['about', null],
    ['faq', null],
    ['feedback', null],
  ] as const)('closing %s leads to %s', (open, after) => {
    openDrawer(open);
    closeDrawer();
    expect(openDrawerId.get()).toBe(after);
  });

  test('pages follow the language, English when there is none', () => {
    expect(manualPage('nl')).toBe('./user_manual_nl.html');
    expect(faqPage('pt')).toBe('./survane_faq_pt.html');
    expect(faqPage('xx')).toBe('./survane_faq_en.html');
  });
});

const filled = (over: Partial<FeedbackForm> = {}): FeedbackForm => ({
  ...emptyForm(),
  firstName: ' Ada ', lastName: 'Lovelace ', email: ' ada@example.org ', message: '<p>Hello</p>', ...over,
});

const PNG = 'data:image/png;base64,iVBORw0KGgo=';
const JPEG = 'data:image/jpeg;base64,/9j/4AAQ';

describe('feedback form', () => {
  test.each([
    ['nothing filled', emptyForm(), ['firstName', 'lastName', 'email', 'message']],
    ['all filled', filled(), []],
    ['no e-mail', filled({ email: '   ' }), ['email']],
    ['no last name', filled({ lastName: '' }), ['lastName']],
    ['markup alone', filled({ message: '<p><b> </b><br></p><ul><li>&nbsp;</li></ul>' }), ['message']],
    ['an image alone', filled({ message: `<p><img src="${PNG}"></p>` }), []],
  ] as const)('%s: missing %j', (_, form, missing) => {
    expect(missingFields(form)).toEqual(missing);
  });

  test('names are joined by one space, the e-mail trimmed, the company escaped into the message', () => {
    const p = buildPayload(filled({ company: ' <Acme & Co> ', subject: 'Report a bug' }));
    expect(p.displayName).toBe('Ada Lovelace');
    expect(p.fromEmail).toBe('ada@example.org');
    expect(p.subject).toBe('Report a bug');
    expect(p.htmlBody).toBe('<p><strong>Company:</strong> &lt;Acme &amp; Co&gt;</p>\n<p>Hello</p>');
    expect(p.attachments).toEqual([]);
  });

  test('each inline image becomes an attachment named where it stood', () => {
    const p = buildPayload(filled({ message: `<p>See <img src="${PNG}" alt="a.png"> and</p><p><img src="${JPEG}"></p><img src="https://x.invalid/t.gif">` }));
    expect(p.attachments).toEqual([
      { name: 'image-1.png', mime: 'image/png', data: PNG },
      { name: 'image-2.jpg', mime: 'image/jpeg', data: JPEG },
    ]);
    expect(p.htmlBody).toBe('<p>See [image-1.png] and</p><p>[image-2.jpg]</p>');
  });

  test('reading the message runs nothing in it', () => {
    (window as unknown as { hit?: number }).hit = 0;
    const html = '<p>x<img src="nope" onerror="window.hit=1"><script>window.hit=2</script></p>';
    expect(messageIsEmpty(html)).toBe(false);
    buildPayload(filled({ message: html }));
    expect((window as unknown as { hit?: number }).hit).toBe(0);
  });

  test.each([
    [PNG, 'image/png'],
    ['data:IMAGE/GIF;base64,R0lG', 'image/gif'],
    ['data:,hello', 'text/plain'],
    ['https://example.org/a.png', null],
  ])('content type of %s', (src, mime) => {
    expect(dataUrlMime(src)).toBe(mime);
  });
});

describe('news feed', () => {
  test('keeps texts as given and only http(s) links', () => {
    const items = parseFeed({
      items: [
        { date: '2026-10-27', title: '<b>35.1027</b>', text: 'Favourites <script>x</script>', url: 'https://www.tarvik.com/n/1' },
        { title: 'Second', url: 'javascript:alert(1)' },
        { title: '   ' },
        'junk',
      ],
    });
    expect(items).toEqual([
      { date: '2026-10-27', title: '<b>35.1027</b>', text: 'Favourites <script>x</script>', url: 'https://www.tarvik.com/n/1' },
      { date: '', title: 'Second', text: '', url: '' },
    ]);
    expect(parseFeed({ news: [] })).toBeNull();
    expect(parseFeed(null)).toBeNull();
  });

  test.each([
    ['a failed request', () => Promise.reject(new TypeError('Failed to fetch')), 'offline'],
    ['an HTTP error', () => Promise.resolve(new Response('x', { status: 503 })), 'offline'],
    ['an answer that is not JSON', () => Promise.resolve(new Response('<html>')), 'invalid'],
    ['a feed', () => Promise.resolve(new Response('{"items":[{"title":"T"}]}')), 'ok'],
  ])('%s', async (_, fetchFn, kind) => {
    const r = await fetchNews(fetchFn as unknown as typeof fetch, 'https://news.invalid/feed.json');
    expect(r.kind).toBe(kind);
  });
});

describe('re-announce setting', () => {
  beforeEach(() => settings.set({ language: 'en' }));
  test('sends minutes × 60 first, then saves the whole document', async () => {
    const standin = useStandin();
    await setReannounceMinutes(2);
    await setReannounceMinutes(11);
    expect(cmds(standin)).toEqual(['set_reannounce_timeout', 'save_settings', 'set_reannounce_timeout', 'save_settings']);
    expect(standin.calls.filter((c) => c.cmd === 'set_reannounce_timeout').map((c) => c.args)).toEqual([{ secs: 120 }, { secs: 600 }]);
    expect(standin.state.settings).toEqual({ language: 'en', reannounceMinutes: 10 });
  });
});
