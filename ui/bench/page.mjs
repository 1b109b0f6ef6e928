#!/usr/bin/env node
// Page benchmark, run on demand: the built page in Debian's Chromium against
// the stand-in core, fed the way the shell feeds it (each event a script with
// the payload as a literal), in a private network namespace like the page
// tests. Several builds of the page can be measured in one run, side by side.
//
//   node bench/page.mjs [--secs S] [--interval MS] [--only LIST] [--out FILE] [NAME=UI_DIR ...]
//
// Each NAME=UI_DIR is a checkout's ui/ folder (default: this one as "page").
// Figures per build:
//   fill      the table grows from 0 to 4000 streams, one publication every
//             --interval ms (default 250) within 10 s: main-thread and process
//             CPU, the time from the last event until the list shows 4000,
//             JS heap and renderer memory at the peak and after settling
//   change    one rename at 4000 streams, event to painted frame (10 times)
//   churn     400 streams, one renamed every 2 s, one replaced every 10 s
//   playing   one stream monitored, levels at 20 Hz with 300 scope points
//   both      churn and playing together; memory at its start and end
// --secs is the length of each steady-state situation (default 60); --only
// takes a comma-separated list of the situations above (default all).
// Exit code 77 means skipped (not root, no namespace, no Chromium).
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { inPrivateNetns } from '../e2e/netns.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..');

const argv = process.argv.slice(2);
function option(name, fallback) {
  const i = argv.indexOf(name);
  if (i < 0 || !argv[i + 1]) return fallback;
  const v = argv[i + 1];
  argv.splice(i, 2);
  return v;
}
const secs = Number(option('--secs', '60'));
const interval = Number(option('--interval', '250'));
const only = new Set(option('--only', 'fill,change,churn,playing,both').split(','));
const outFile = option('--out', join(ui, 'test-results', 'bench', 'page.txt'));
const builds = (argv.length ? argv : [`page=${ui}`]).map((a) => {
  const at = a.indexOf('=');
  return at > 0 ? { name: a.slice(0, at), dir: resolve(a.slice(at + 1)) } : { name: a, dir: resolve(a) };
});

const chromiumPath = inPrivateNetns('the page benchmark needs root');

const { build } = await import('vite');
const { launch, ORIGIN, serve } = await import('../e2e/harness.mjs');
const work = join(ui, 'test-results', 'bench');
mkdirSync(work, { recursive: true });

/** Builds one checkout's page and stand-in core into the work folder. */
async function buildPage(b, i) {
  const pageDir = join(work, `${i}-${b.name}`, 'page');
  const standinDir = join(work, `${i}-${b.name}`, 'standin');
  process.chdir(b.dir);
  await build({ root: b.dir, logLevel: 'warn', build: { outDir: pageDir, emptyOutDir: true } });
  process.env.STANDIN_OUT_DIR = standinDir;
  await build({ root: b.dir, configFile: join(b.dir, 'vite.standin.config.ts'), logLevel: 'warn' });
  return { ...b, pageDir, standinJs: join(standinDir, 'standin.js') };
}

// --- the records of the fake plant -------------------------------------------

const SDP = (i, name, src, dst) =>
  `v=0\r\no=- ${1000 + i} ${1000 + i} IN IP4 ${src}\r\ns=${name}\r\nc=IN IP4 ${dst}/32\r\nt=0 0\r\n` +
  `a=clock-domain:PTPv2 0\r\nm=audio 5004 RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\na=ptime:1\r\n` +
  `a=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\na=mediaclk:direct=0\r\n`;

/** Stream i of the plant, as the core writes it; `rev` renames it. */
function record(i, rev = 0) {
  const src = `10.${20 + ((i >> 8) & 63)}.${i & 255}.${1 + (i % 7)}`;
  const dst = `239.${69 + ((i >> 8) & 15)}.${i & 255}.${1 + (i % 3)}`;
  const name = `Studio ${(i * 7919) % 4000} Bus ${i % 16}${rev ? ` r${rev}` : ''}`;
  return {
    id: `aes67:${src}:${1000 + i}`, protocol: 'aes67', name, source: src, destination: dst, port: 5004, nic: 'eth0',
    channels: 2, sampleRate: 48000, codec: 'L24/48000/2', lastSeenMs: 1767175200000 + i, sdp: SDP(i, name, src, dst),
    detail: [['Discovery', 'SAP'], ['Payload type', '98'], ['Codec', 'L24/48000/2']], redundant: false, legs: [],
    txChannels: [], rxChannels: 0, rxChannelList: [],
  };
}

/** The script the shell evaluates for one event: the payload as a literal. */
const eventScript = (name, payload) => `window.__survane_event(${JSON.stringify(name)}, ${JSON.stringify(payload)})`;

// --- measuring ---------------------------------------------------------------

const TICK = 100; // USER_HZ on Linux

/** CPU seconds and resident memory of every process below this one (Chromium's tree). */
function processTree() {
  const procs = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const cmd = readFileSync(`/proc/${d}/cmdline`, 'utf8');
      const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${d}/status`, 'utf8'))?.[1] ?? 0) * 1024;
      procs.set(Number(d), { ppid: Number(rest[1]), cpu: (Number(rest[11]) + Number(rest[12])) / TICK, rss, cmd });
    } catch {
      // The process ended while we looked.
    }
  }
  const mine = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, p] of procs) if (!mine.has(pid) && mine.has(p.ppid)) (mine.add(pid), (grew = true));
  }
  mine.delete(process.pid);
  let cpu = 0;
  let renderCpu = 0;
  let renderRss = 0;
  for (const pid of mine) {
    const p = procs.get(pid);
    cpu += p.cpu;
    if (p.cmd.includes('--type=renderer') && !p.cmd.includes('--extension-process')) {
      renderCpu += p.cpu;
      renderRss = Math.max(renderRss, p.rss);
    }
  }
  return { cpu, renderCpu, renderRss };
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const m = Object.fromEntries(list.map((x) => [x.name, x.value]));
  return { task: m.TaskDuration, heap: m.JSHeapUsedSize };
}

async function heapAfterGc(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
  return (await metrics(cdp)).heap;
}

/** Starts a measurement; `done()` gives wall seconds, main-thread and process CPU in cores. */
async function span(cdp) {
  const t0 = performance.now();
  const m0 = await metrics(cdp);
  const p0 = processTree();
  return async () => {
    const wall = (performance.now() - t0) / 1000;
    const m1 = await metrics(cdp);
    const p1 = processTree();
    return {
      wall, main: m1.task - m0.task, renderer: p1.renderCpu - p0.renderCpu, all: p1.cpu - p0.cpu,
      heap: m1.heap, rss: p1.renderRss,
    };
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mb = (b) => `${(b / 1048576).toFixed(1)} MB`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: times each "ip:streams" from the call to the painted frame, and
// replaces the stand-in's level messages by the benchmark's own.
function instrument() {
  const entry = window.__survane_event;
  window.__bench = { paints: [], handled: [], levels: false, lastPaint: 0 };
  window.__survane_event = (name, payload) => {
    if (name === 'monitor:levels' && !window.__bench.levels) return;
    const t0 = performance.now();
    entry(name, payload);
    if (name === 'ip:streams') {
      // The next task runs after the listeners and the views' render (a microtask).
      setTimeout(() => window.__bench.handled.push(performance.now() - t0), 0);
      requestAnimationFrame(() => setTimeout(() => {
        const t = performance.now();
        window.__bench.paints.push(t - t0);
        window.__bench.lastPaint = t;
      }, 0));
    }
  };
  window.__benchLevels = (on) => {
    clearInterval(window.__bench.timer);
    if (!on) return;
    let phase = 0;
    window.__bench.timer = setInterval(() => {
      phase += 0.05;
      // A programme level that moves: peaks between about −30 and −2 dBFS, 300 scope points.
      const level = 0.3 + 0.28 * Math.sin(phase * 4.4) * Math.sin(phase * 1.3);
      const sl = new Array(300);
      const sr = new Array(300);
      for (let i = 0; i < 300; i++) {
        const x = Math.sin(phase * 40 + i * 0.21);
        sl[i] = level * x;
        sr[i] = level * (0.8 * x + 0.2 * Math.cos(i * 0.5));
      }
      window.__bench.levels = true;
      window.__survane_event('monitor:levels', {
        l: Math.abs(level) + 0.02, r: Math.abs(level) * 0.9 + 0.02, corr: 0.8 + 0.1 * Math.sin(phase), lufs: -23 + 3 * Math.sin(phase),
        lufsIntegrated: -23.4, sl, sr,
      });
      window.__bench.levels = false;
    }, 50);
  };
}

async function run(b) {
  const browser = await launch(chromiumPath);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await serve(context, b.pageDir);
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.__standinOptions = { settings: { language: 'en' } };
  });
  await page.addInitScript({ path: b.standinJs });
  await page.goto(`${ORIGIN}/index.html`);
  await page.waitForFunction(() => (window.__standin?.state.shown ?? 0) > 0);
  await page.locator('.stream-row').first().waitFor();
  await page.locator('.splash.gone').waitFor({ state: 'attached' }).catch(() => undefined);
  await page.evaluate(instrument);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const send = (name, payload) => page.evaluate(eventScript(name, payload));
  const out = { name: b.name };

  if (only.has('fill')) {
    // Fill: empty, then 4000 in steps, one publication per interval.
    await send('ip:streams', []);
    await sleep(500);
    out.heapBefore = await heapAfterGc(cdp);
    out.rssBefore = processTree().renderRss;
    const steps = Math.max(1, Math.round(10000 / interval));
    const fill = await span(cdp);
    let peakRss = 0;
    for (let k = 1; k <= steps; k++) {
      const n = Math.round((4000 * k) / steps);
      const t = performance.now();
      await send('ip:streams', Array.from({ length: n }, (_, i) => record(i)));
      peakRss = Math.max(peakRss, processTree().renderRss);
      await sleep(Math.max(0, interval - (performance.now() - t)));
    }
    await page.waitForFunction(() => document.querySelector('.filter-tab[data-group="sap"]')?.textContent?.includes('4000'));
    out.fill = await fill();
    // The last event's call to its painted frame: when the list shows all 4000.
    out.fill.listedMs = await page.evaluate(() => window.__bench.paints.at(-1));
    out.fill.peakRss = Math.max(peakRss, out.fill.rss);
    out.fill.eventMs = await page.evaluate(() => window.__bench.paints.slice(-10));
    out.fill.handledMs = await page.evaluate(() => window.__bench.handled.slice(-10));
    out.heapPeak = out.fill.heap;
    await sleep(Math.min(20000, secs * 1000 / 3));
    out.heapSettled = await heapAfterGc(cdp);
    out.rssSettled = processTree().renderRss;
  }

  if (only.has('change')) {
    // One rename at 4000, ten times.
    const table = Array.from({ length: 4000 }, (_, i) => record(i));
    const change = [];
    for (let k = 1; k <= 10; k++) {
      const i = (k * 397) % 4000;
      table[i] = record(i, k);
      await send('ip:streams', table);
      await page.waitForFunction((n) => window.__bench.paints.length >= n, await page.evaluate(() => window.__bench.paints.length));
      await sleep(300);
      change.push(await page.evaluate(() => window.__bench.paints.at(-1)));
    }
    out.change = change;
    out.changeHandled = await page.evaluate(() => window.__bench.handled.slice(-10));
  }

  // Churn at 400 streams: a rename every 2 s, a stream replaced every 10 s.
  let plant = Array.from({ length: 400 }, (_, i) => record(i));
  let nextId = 400;
  let tick = 0;
  const churnOnce = async () => {
    tick++;
    const i = (tick * 37) % plant.length;
    plant = [...plant];
    plant[i] = record(Number(plant[i].lastSeenMs - 1767175200000), tick);
    if (tick % 5 === 0) plant.splice((tick * 13) % plant.length, 1, record(nextId++));
    await send('ip:streams', plant);
  };
  const churnFor = async (s) => {
    const end = performance.now() + s * 1000;
    while (performance.now() < end) {
      const t = performance.now();
      await churnOnce();
      await sleep(Math.max(0, 2000 - (performance.now() - t)));
    }
  };
  if (only.has('churn')) {
    await send('ip:streams', plant);
    await sleep(2000);
    const churn = await span(cdp);
    await churnFor(secs);
    out.churn = await churn();
  }

  if (only.has('playing') || only.has('both')) {
    // One stream playing, nothing else changing.
    await send('ip:streams', plant);
    await page.locator('.stream-row').first().dblclick();
    await page.waitForFunction(() => window.__standin.state.monitorRunning);
    await page.evaluate(() => window.__benchLevels(true));
    await sleep(2000);
    if (only.has('playing')) {
      const playing = await span(cdp);
      await sleep(secs * 1000);
      out.playing = await playing();
    }
    if (only.has('both')) {
      // Both, with the memory at the start and the end.
      out.bothHeapStart = await heapAfterGc(cdp);
      out.bothRssStart = processTree().renderRss;
      const both = await span(cdp);
      await churnFor(secs * 2);
      out.both = await both();
      out.bothHeapEnd = await heapAfterGc(cdp);
      out.bothRssEnd = processTree().renderRss;
    }
    await page.evaluate(() => window.__benchLevels(false));
  }
  await browser.close();
  return out;
}

const pages = [];
for (const [i, b] of builds.entries()) pages.push(await buildPage(b, i));
process.chdir(ui);
const results = [];
for (const b of pages) {
  console.log(`measuring ${b.name} (${b.dir})`);
  results.push(await run(b));
}

const cores = (x) => `${(x.renderer / x.wall).toFixed(3)} (main ${(x.main / x.wall).toFixed(3)}, all ${(x.all / x.wall).toFixed(3)})`;
const rows = [
  ['fill: renderer CPU s (main thread, all processes)', (r) => `${r.fill.renderer.toFixed(2)} (${r.fill.main.toFixed(2)}, ${r.fill.all.toFixed(2)})`],
  ['fill: last event to painted list, ms', (r) => r.fill.listedMs.toFixed(1)],
  ['fill: event to painted frame, last 10, median ms', (r) => median(r.fill.eventMs).toFixed(1)],
  ['fill: JS heap before / peak / settled (after GC)', (r) => `${mb(r.heapBefore)} / ${mb(r.heapPeak)} / ${mb(r.heapSettled)}`],
  ['fill: renderer RSS before / peak / settled', (r) => `${mb(r.rssBefore)} / ${mb(r.fill.peakRss)} / ${mb(r.rssSettled)}`],
  ['fill: event handled and views rendered, last 10, median ms', (r) => median(r.fill.handledMs).toFixed(1)],
  ['change at 4000: painted, median / worst of 10, ms', (r) => `${median(r.change).toFixed(1)} / ${Math.max(...r.change).toFixed(1)}`],
  ['change at 4000: handled and rendered, median / worst, ms', (r) => `${median(r.changeHandled).toFixed(1)} / ${Math.max(...r.changeHandled).toFixed(1)}`],
  ['churn 400: renderer cores (main, all)', (r) => cores(r.churn)],
  ['playing: renderer cores (main, all)', (r) => cores(r.playing)],
  ['both: renderer cores (main, all)', (r) => cores(r.both)],
  ['both: JS heap start / end (after GC)', (r) => `${mb(r.bothHeapStart)} / ${mb(r.bothHeapEnd)}`],
  ['both: renderer RSS start / end', (r) => `${mb(r.bothRssStart)} / ${mb(r.bothRssEnd)}`],
];
const width = Math.max(...rows.map(([l]) => l.length));
const lines = [
  `page benchmark: Chromium headless, ${interval} ms between fill publications, ${secs} s per steady situation (both: ${secs * 2} s)`,
  `${''.padEnd(width)}  ${results.map((r) => r.name.padEnd(34)).join('  ')}`,
  ...rows.map(([label, f]) => `${label.padEnd(width)}  ${results.map((r) => {
    try {
      return f(r).padEnd(34);
    } catch {
      return '—'.padEnd(34);
    }
  }).join('  ')}`),
];
console.log(lines.join('\n'));
mkdirSync(dirname(outFile), { recursive: true });
writeFileSync(outFile, `${lines.join('\n')}\n${JSON.stringify(results)}\n`);
