import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import * as data from '../data';
import { useT } from '../i18n';
import { settings } from '../settings';
import { Store, useStore } from '../store';
import { formatElapsed, LevelHistory, LUFS_BAR_RANGE, PPM_RANGE, scalePos, toDbfs, zoneOf, type BarStyle } from './meter';
import { BarPainter, RailPainter, ScopePainter, ZONE_COLOUR, type RailTexts, type Surface } from './railpaint';
import { barStyleChoice } from './choices';
import { player, resetLoudness } from './player';

type Range = { readonly min: number; readonly max: number };

/** One vertical bar in the chosen style: a canvas that the rail's painter draws. */
function Bar({ style, label, attach }: { style: BarStyle; label: string; attach: (el: HTMLCanvasElement | null) => void }) {
  return (
    <div class={`bar bar-${style}`}>
      <div class="bar-track"><canvas ref={attach} /></div>
      <span class="bar-label">{label}</span>
    </div>
  );
}

function Scale({ marks, range }: { marks: number[]; range: Range }) {
  return (
    <div class="scale">
      {marks.map((m) => <span key={m} style={{ bottom: `${scalePos(m, range) * 100}%` }}>{m}</span>)}
    </div>
  );
}

const offscreen = (w: number, h: number): Surface | null => {
  const c = document.createElement('canvas');
  c.width = w;
  c.height = h;
  return c as unknown as Surface;
};

/** Pixel size of a canvas's box. */
function boxSize(el: HTMLElement): [number, number] {
  const dpr = window.devicePixelRatio || 1;
  return [Math.max(1, Math.round(el.clientWidth * dpr)), Math.max(1, Math.round(el.clientHeight * dpr))];
}

/**
 * The rail's painter for this rail: it takes the level messages and draws
 * the bars, the goniometer, the loudness texts and the correlation mark;
 * the components render only the rail's frame.
 */
function useRailPainter(style: BarStyle, range: Range, playing: boolean) {
  const painter = useRef<RailPainter | null>(null);
  painter.current ??= new RailPainter();
  const bars = useRef<(HTMLCanvasElement | null)[]>([null, null]);
  const texts = useRef<RailTexts>({ momentary: null, integrated: null, corrMark: null });
  const scope = useRef<HTMLCanvasElement | null>(null);

  useEffect(() => {
    const p = painter.current!;
    p.setScope(scope.current ? new ScopePainter(scope.current as unknown as Surface) : null);
    p.message(data.levels.get());
    const off = data.levels.subscribe((m) => p.message(m));
    return () => {
      off();
      p.stop();
    };
  }, []);

  useEffect(() => painter.current!.playing(playing), [playing]);

  // The bar canvases of the tab in view, made again with a new style or tab.
  useLayoutEffect(() => {
    const els = bars.current.filter((el): el is HTMLCanvasElement => el !== null);
    const painters = els.map((el) => new BarPainter(el as unknown as Surface, style, range, offscreen));
    const fit = () => {
      els.forEach((el, i) => {
        const [w, h] = boxSize(el);
        painters[i].resize(w, h);
      });
      painter.current!.setBars(painters);
    };
    fit();
    const ro = typeof ResizeObserver === 'function' ? new ResizeObserver(fit) : null;
    els.forEach((el) => ro?.observe(el));
    painter.current!.setTexts({ ...texts.current });
    return () => ro?.disconnect();
  }, [style, range]);

  return {
    bar: (i: number) => (el: HTMLCanvasElement | null) => {
      bars.current[i] = el;
    },
    text: (key: keyof RailTexts) => (el: HTMLElement | null) => {
      texts.current[key] = el;
    },
    scope: (el: HTMLCanvasElement | null) => {
      scope.current = el;
    },
  };
}

/** The rail's tab; it outlives a switch of tabs, and both lists' rails show the same. */
export const railTab = new Store<'ppm' | 'lufs'>('ppm');

const HISTORY_COLOUR = (db: number) => ZONE_COLOUR[zoneOf(db)];
/** Bars of the level history: one a second, two pixels wide each, across the canvas. */
const HISTORY_BAR_PX = 2;
const HISTORY_W = 280;
const HISTORY_H = 60;

/**
 * The level history of the monitor: one peak a second, restarted with a new
 * stream. It is kept here rather than in the rail, so that it goes on while
 * another tab is shown and the rail drawn again finds it whole.
 */
export const levelHistory = new LevelHistory(HISTORY_W / HISTORY_BAR_PX);
let historyGeneration = player.get().generation;
/** The drawn chart's painter while a rail is drawn: the count of new bars, or -1 for a restart. */
let historyPainter: ((added: number) => void) | null = null;
player.subscribe((p) => {
  if (p.generation === historyGeneration) return;
  historyGeneration = p.generation;
  levelHistory.reset();
  historyPainter?.(-1);
});
data.levels.subscribe((m) => {
  if (!m || player.get().playing === null) return;
  const closed = levelHistory.closed;
  levelHistory.push(Math.max(toDbfs(m.l), toDbfs(m.r)), performance.now());
  if (levelHistory.closed > closed) historyPainter?.(levelHistory.closed - closed);
});

/**
 * Scrolling bar chart of the peak, one bar per second. A new bar moves the
 * picture one bar to the left and draws only the new one; a chart drawn anew
 * paints every bar kept.
 */
function History() {
  const t = useT();
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const drawBars = (c: HTMLCanvasElement, g: CanvasRenderingContext2D, count: number) => {
      const bars = levelHistory.bars;
      for (let k = Math.min(count, bars.length); k >= 1; k--) {
        const db = bars[bars.length - k];
        const x = c.width - k * HISTORY_BAR_PX;
        const hgt = scalePos(db, PPM_RANGE) * c.height;
        g.fillStyle = HISTORY_COLOUR(db);
        g.fillRect(x, c.height - hgt, HISTORY_BAR_PX - 1, hgt);
      }
      c.dataset.bars = String(bars.length);
    };
    const paint = (added: number) => {
      const c = canvas.current;
      const g = c?.getContext('2d');
      if (!c || !g) return;
      if (added < 0) {
        g.clearRect(0, 0, c.width, c.height);
        c.dataset.bars = '0';
        return;
      }
      const shift = Math.min(c.width, added * HISTORY_BAR_PX);
      if (shift < c.width) g.drawImage(c, -shift, 0);
      g.clearRect(c.width - shift, 0, shift, c.height);
      drawBars(c, g, added);
    };
    const c = canvas.current;
    const g = c?.getContext('2d');
    if (c && g) {
      g.clearRect(0, 0, c.width, c.height);
      drawBars(c, g, levelHistory.bars.length);
    } else if (c) {
      c.dataset.bars = String(levelHistory.bars.length);
    }
    historyPainter = paint;
    return () => {
      if (historyPainter === paint) historyPainter = null;
    };
  }, []);
  return <canvas ref={canvas} class="history" width={HISTORY_W} height={HISTORY_H} aria-label={t('meter.history')} />;
}

function Elapsed({ since, running }: { since: number; running: boolean }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!running) return;
    const id = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(id);
  }, [running]);
  return <span class="lufs-time">{running ? formatElapsed(now - since) : formatElapsed(0)}</span>;
}

export function MeterRail() {
  const t = useT();
  const doc = useStore(settings);
  const p = useStore(player);
  const style = barStyleChoice(doc);
  const tab = useStore(railTab);
  const setTab = (v: 'ppm' | 'lufs') => railTab.set(v);
  const range = tab === 'ppm' ? PPM_RANGE : LUFS_BAR_RANGE;
  const paint = useRailPainter(style, range, p.playing !== null);
  return (
    <aside class={`meter-rail${p.playing ? ' live' : ''}`}>
      <canvas ref={paint.scope} class="goniometer" width={240} height={240} aria-label={t('meter.goniometer')} />
      <div class="rail-tabs" role="tablist">
        <button type="button" role="tab" class={tab === 'ppm' ? 'rail-tab active' : 'rail-tab'} aria-selected={tab === 'ppm'} onClick={() => setTab('ppm')}>PPM</button>
        <button type="button" role="tab" class={tab === 'lufs' ? 'rail-tab active' : 'rail-tab'} aria-selected={tab === 'lufs'} onClick={() => setTab('lufs')}>LUFS</button>
      </div>
      {tab === 'ppm' ? (
        <div class="ppm" key="ppm">
          <div class="bars">
            <Scale marks={[10, 0, -10, -20, -30, -40, -50, -60]} range={PPM_RANGE} />
            <Bar style={style} label="L" attach={paint.bar(0)} />
            <Bar style={style} label="R" attach={paint.bar(1)} />
          </div>
          <div class="correlation">
            <span class="corr-end">−1</span>
            <div class="corr-track">
              <span class="corr-pos" ref={paint.text('corrMark')}><span class="corr-mark" /></span>
            </div>
            <span class="corr-end">+1</span>
          </div>
        </div>
      ) : (
        <div class="lufs" key="lufs">
          <div class="bars">
            <Scale marks={[0, -10, -20, -30, -40, -50]} range={LUFS_BAR_RANGE} />
            <Bar style={style} label="L" attach={paint.bar(0)} />
            <Bar style={style} label="R" attach={paint.bar(1)} />
          </div>
          <dl class="lufs-stats">
            <dt>{t('meter.momentary')}</dt>
            <dd class="lufs-momentary" ref={paint.text('momentary')} />
            <dt>{t('meter.integrated')}</dt>
            <dd class="lufs-integrated" ref={paint.text('integrated')} />
            <dt>{t('meter.time')}</dt>
            <dd><Elapsed since={p.startedAt} running={p.playing !== null} /></dd>
          </dl>
          <button type="button" class="btn icon lufs-reset" title={t('meter.reset')} aria-label={t('meter.reset')} onClick={() => void resetLoudness()}>↻</button>
        </div>
      )}
      <History />
    </aside>
  );
}
