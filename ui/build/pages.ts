// The static pages that the About, User Manual and FAQ drawers show: one
// markdown file per page and language under content/, rendered here into
// self-contained HTML (inline styles, hexadecimal colours only, no external
// resource), so that older system web views show them as they are.
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';

export const PAGE_LANGS = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt'] as const;
export type PageLang = (typeof PAGE_LANGS)[number];

/** The section anchors of every manual, in their order. */
export const MANUAL_ANCHORS = [
  'overview', 'requirements', 'topbar', 'about', 'tabbar', 'bottombar', 'filter', 'stream-list', 'favourites',
  'stream-details', 'monitor', 'redundant-streams', 'metering', 'receivers', 'receiver-details',
  'compatible-streams', 'router', 'clocks', 'devices', 'news', 'faq', 'feedback', 'configuration', 'appearance',
  'updates', 'troubleshooting',
] as const;

export interface Section {
  id: string;
  heading: string;
  html: string;
}

export interface Doc {
  title: string;
  intro: string;
  sections: Section[];
}

const escapeHtml = (s: string) =>
  s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

/** Inline markup: `code`, **strong**, *emphasis*; everything else is text. */
export function inline(text: string): string {
  return escapeHtml(text)
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^*]+)\*/g, '<em>$1</em>');
}

/** Blocks: paragraphs, "- " lists, "1. " lists and "Q: "/"A: " pairs. */
function blocks(lines: string[]): string {
  const out: string[] = [];
  let para: string[] = [];
  let list: { tag: 'ul' | 'ol'; items: string[] } | null = null;
  const flush = () => {
    if (para.length) out.push(`<p>${inline(para.join(' '))}</p>`);
    para = [];
    if (list) out.push(`<${list.tag}>${list.items.map((i) => `<li>${inline(i)}</li>`).join('')}</${list.tag}>`);
    list = null;
  };
  for (const raw of lines) {
    const line = raw.trim();
    let m: RegExpMatchArray | null;
    if (!line) {
      flush();
    } else if ((m = line.match(/^[-*] (.*)$/)) || (m = line.match(/^\d+\. (.*)$/))) {
      const tag = /^\d/.test(line) ? 'ol' : 'ul';
      if (para.length || (list && list.tag !== tag)) flush();
      list ??= { tag, items: [] };
      list.items.push(m[1]);
    } else if ((m = line.match(/^([QA]): (.*)$/))) {
      flush();
      const kind = m[1] === 'Q' ? 'q' : 'a';
      out.push(`<p class="${kind}"><span class="tag">${m[1]}</span><span>${inline(m[2])}</span></p>`);
    } else if (list && /^\s{2,}/.test(raw)) {
      list.items[list.items.length - 1] += ' ' + line;
    } else {
      if (list) flush();
      para.push(line);
    }
  }
  flush();
  return out.join('\n');
}

/**
 * Reads one page's markdown: a "# " title, an optional introduction, then
 * "## Heading {#anchor}" sections. Fails with the file's problem.
 */
export function parseDoc(markdown: string, where = 'page'): Doc {
  const lines = markdown.replace(/\r\n/g, '\n').split('\n');
  const first = lines.findIndex((l) => l.trim() !== '');
  const t = first >= 0 ? lines[first].match(/^# (.+)$/) : null;
  if (!t) throw new Error(`${where}: the first line must be the "# " title`);
  const doc: Doc = { title: t[1].trim(), intro: '', sections: [] };
  let body: string[] = [];
  let current: { id: string; heading: string } | null = null;
  const close = () => {
    if (current) doc.sections.push({ ...current, html: blocks(body) });
    else doc.intro = blocks(body);
    body = [];
  };
  for (const line of lines.slice(first + 1)) {
    const h = line.match(/^## (.+?)(?:\s+\{#([a-z0-9-]+)\})?\s*$/);
    if (h) {
      close();
      const id = h[2] ?? h[1].trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');
      if (doc.sections.some((s) => s.id === id)) throw new Error(`${where}: anchor "${id}" appears twice`);
      current = { id, heading: h[1].trim() };
    } else {
      body.push(line);
    }
  }
  close();
  return doc;
}

// Dark Illetes colours as hexadecimal values (no oklch() for older web views).
const C = {
  page: '#161513',
  nav: '#1e1d1a',
  panel: '#24231f',
  line: '#3a3833',
  text: '#e9e7e2',
  muted: '#aaa69c',
  accent: '#e07800',
  history: '#131924',
  historyPanel: '#1b2231',
  version: '#fc1119',
};

const BASE = `*{box-sizing:border-box}html{scroll-behavior:smooth}body{margin:0;font-family:Inter,system-ui,-apple-system,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;line-height:1.55;font-size:15px}code{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;font-size:13px;background:${C.panel};border:1px solid ${C.line};border-radius:4px;padding:0 4px}h1{font-size:26px;line-height:1.25;margin:0 0 16px}h2{font-size:19px;margin:32px 0 8px}ul,ol{padding-left:22px}li{margin:3px 0}`;

export type PageKind = 'manual' | 'faq' | 'history';

function styles(kind: PageKind): string {
  if (kind === 'manual') {
    return `${BASE}body{background:${C.page};color:${C.text}}.layout{display:flex;align-items:flex-start}nav{position:sticky;top:0;flex:0 0 260px;width:260px;height:100vh;overflow-y:auto;padding:20px 12px;background:${C.nav};border-right:1px solid ${C.line}}nav .brand{color:${C.accent};font-weight:700;margin:0 8px 12px}nav a{display:block;padding:4px 8px;border-radius:6px;color:${C.muted};text-decoration:none;font-size:14px}nav a:hover{background:${C.panel};color:${C.text}}main{flex:1;max-width:900px;padding:28px 40px 80px}h1{color:${C.accent}}h2{color:${C.accent};border-bottom:1px solid ${C.line};padding-bottom:4px}strong{color:#ffffff}`;
  }
  if (kind === 'faq') {
    return `${BASE}body{background:${C.page};color:${C.text}}main{max-width:760px;margin:0 auto;padding:28px 24px 60px}h1{color:${C.accent}}section{background:${C.panel};border:1px solid ${C.line};border-radius:8px;padding:12px 16px;margin:14px 0}p.q,p.a{display:flex;gap:12px;align-items:flex-start;margin:8px 0}p.q{font-weight:600}.tag{flex:0 0 26px;width:26px;height:26px;border-radius:13px;display:inline-flex;align-items:center;justify-content:center;font-size:13px;font-weight:700}p.q .tag{background:${C.accent};color:#ffffff}p.a .tag{background:${C.line};color:${C.text}}`;
  }
  return `${BASE}body{background:${C.history};color:${C.text}}main{max-width:760px;margin:0 auto;padding:28px 24px 60px}section{background:${C.historyPanel};border-radius:8px;padding:12px 16px;margin:12px 0}h2{margin:0 0 6px;font-size:17px}.version{font-family:ui-monospace,"DejaVu Sans Mono",Menlo,monospace;color:${C.version}}.kind{color:${C.muted};font-weight:400;font-size:14px;margin-left:8px}ul{list-style:none;padding-left:0;margin:4px 0}li::before{content:"+";color:${C.version};font-weight:700;margin-right:8px}`;
}

/** The one template of every static page. */
export function renderPage(kind: PageKind, lang: string, doc: Doc): string {
  const sections = doc.sections
    .map((s) => {
      if (kind === 'history') {
        const [version, ...rest] = s.heading.split(' · ');
        return `<section id="v${escapeHtml(version)}"><h2><span class="version">${escapeHtml(version)}</span><span class="kind">${inline(rest.join(' · '))}</span></h2>\n${s.html}</section>`;
      }
      return `<section id="${s.id}"><h2>${inline(s.heading)}</h2>\n${s.html}</section>`;
    })
    .join('\n');
  const main = `<main><h1>${inline(doc.title)}</h1>\n${doc.intro}\n${sections}</main>`;
  const nav =
    kind === 'manual'
      ? `<nav><div class="brand">Sonavel Survane</div>${doc.sections.map((s) => `<a href="#${s.id}">${inline(s.heading)}</a>`).join('')}</nav>`
      : '';
  const body = kind === 'manual' ? `<div class="layout">${nav}${main}</div>` : main;
  return `<!doctype html>
<html lang="${escapeHtml(lang)}">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHtml(doc.title)}</title>
<style>${styles(kind)}</style>
</head>
<body>
${body}
</body>
</html>
`;
}

export interface BuiltPage {
  fileName: string;
  html: string;
}

/** Every static page from the content folder; fails on a manual that lacks a section. */
export function buildPages(contentDir: string): BuiltPage[] {
  const read = (p: string) => readFileSync(join(contentDir, p), 'utf8');
  const pages: BuiltPage[] = [];
  for (const lang of PAGE_LANGS) {
    const doc = parseDoc(read(`manual/${lang}.md`), `manual/${lang}.md`);
    const ids = doc.sections.map((s) => s.id).join(' ');
    if (ids !== MANUAL_ANCHORS.join(' ')) {
      throw new Error(`manual/${lang}.md: sections must be ${MANUAL_ANCHORS.join(' ')}, not ${ids}`);
    }
    pages.push({ fileName: `user_manual_${lang}.html`, html: renderPage('manual', lang, doc) });
    const faq = `faq/${lang}.md`;
    if (existsSync(join(contentDir, faq))) {
      pages.push({ fileName: `survane_faq_${lang}.html`, html: renderPage('faq', lang, parseDoc(read(faq), faq)) });
    }
  }
  pages.push({ fileName: 'history.html', html: renderPage('history', 'en', parseDoc(read('history.md'), 'history.md')) });
  return pages;
}

/** The markdown files, so that the dev server and watch builds notice a change. */
export function contentFiles(contentDir: string): string[] {
  const out = [join(contentDir, 'history.md')];
  for (const dir of ['manual', 'faq']) {
    for (const f of readdirSync(join(contentDir, dir))) if (f.endsWith('.md')) out.push(join(contentDir, dir, f));
  }
  return out;
}
