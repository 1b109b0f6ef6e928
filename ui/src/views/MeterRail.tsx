import { useEffect, useRef, useState } from 'preact/hooks';
import * as data from '../data';
import { useT } from '../i18n';
import type { LevelMsg } from '../records';
import { settings } from '../settings';
import { useStore } from '../store';
import {
  correlationPos, FLOOR_DB, formatElapsed, goniometerPoint, LevelHistory, LUFS_BAR_RANGE, PPM_RANGE, ppmStep,
  scalePos, toDbfs, zoneOf, ZONE_BOUNDS, type BarStyle,
} from './meter';
import { barStyleChoice, player, resetLoudness } from './viewstate';

const ZONE_COLOUR = { blue: '#3b82f6', green: '#22c55e', orange: '#f59e0b', red: '#ef4444' } as const;
const LED_SEGMENTS = 35;

/** One vertical bar in the chosen style; `pos` 0..1 of the scale, `db` the level. */
function Bar({ db, range, style, label }: { db: number; range: { min: number; max: number }; style: BarStyle; label: string }) {
  const pos = scalePos(db, range);
  const stops = ZONE_BOUNDS.map((z, i) => {
    const from = i === 0 ? 0 : scalePos(ZONE_BOUNDS[i - 1].upTo, range) * 100;
    const to = z.upTo === Infinity ? 100 : scalePos(z.upTo, range) * 100;
    return `${ZONE_COLOUR[z.zone]} ${from}% ${to}%`;
  }).join(', ');
  let fill;
  if (style === 'ladder') {
    const lit = Math.round(pos * LED_SEGMENTS);
    fill = (
      <div class="ladder">
        {Array.from({ length: LED_SEGMENTS }, (_, i) => {
          const segDb = range.min + ((i + 0.5) / LED_SEGMENTS) * (range.max - range.min);
          return <span key={i} class={i < lit ? 'led lit' : 'led'} style={i < lit ? { background: ZONE_COLOUR[zoneOf(segDb)] } : undefined} />;
        })}
      </div>
    );
  } else if (style === 'fullbar') {
    fill = <div class="fill" style={{ height: `${pos * 100}%`, background: ZONE_COLOUR[zoneOf(db)] }} />;
  } else {
    // The zone gradient spans the whole scale; the bar uncovers it up to the level.
    fill = (
      <div class="fill" style={{ height: `${pos * 100}%` }}>
        <div class="gradient" style={{ height: `${pos > 0 ? 100 / pos : 0}%`, background: `linear-gradient(to top, ${stops})` }} />
      </div>
    );
  }
  return (
    <div class={`bar bar-${style}`} data-db={db <= FLOOR_DB ? '-inf' : db.toFixed(1)}>
      <div class="bar-track">{fill}</div>
      <span class="bar-label">{label}</span>
    </div>
  );
}

function Scale({ marks, range }: { marks: number[]; range: { min: number; max: number } }) {
  return (
    <div class="scale">
      {marks.map((m) => <span key={m} style={{ bottom: `${scalePos(m, range) * 100}%` }}>{m}</span>)}
    </div>
  );
}

/** Meter readings driven by the level messages: PPM ballistics per animation frame. */
function useReadings() {
  const [state, setState] = useState({ l: FLOOR_DB, r: FLOOR_DB, rawL: FLOOR_DB, rawR: FLOOR_DB, corr: 0, lufs: null as number | null, integrated: null as number | null });
  useEffect(() => {
    let last = performance.now();
    let reading = { l: FLOOR_DB, r: FLOOR_DB };
    let peak = { l: FLOOR_DB, r: FLOOR_DB };
    let msg: LevelMsg | null = data.levels.get();
    let frame = 0;
    const off = data.levels.subscribe((m) => {
      msg = m;
      if (!m) return;
      // "l" and "r" are the largest magnitudes of the last 50 ms: hold each until the next message.
      peak = { l: toDbfs(m.l), r: toDbfs(m.r) };
    });
    const tick = (now: number) => {
      const dt = Math.min(200, now - last);
      last = now;
      reading = { l: ppmStep(reading.l, peak.l, dt), r: ppmStep(reading.r, peak.r, dt) };
      const next = {
        l: reading.l, r: reading.r, rawL: peak.l, rawR: peak.r,
        corr: typeof msg?.corr === 'number' ? msg.corr : 0,
        lufs: typeof msg?.lufs === 'number' ? msg.lufs : null,
        integrated: typeof msg?.lufsIntegrated === 'number' ? msg.lufsIntegrated : null,
      };
      // At rest nothing moves: skip the redraw.
      setState((prev) =>
        Math.abs(prev.l - next.l) < 0.01 && Math.abs(prev.r - next.r) < 0.01 && prev.corr === next.corr &&
        prev.lufs === next.lufs && prev.integrated === next.integrated ? prev : next);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => {
      off();
      cancelAnimationFrame(frame);
    };
  }, []);
  return state;
}

/** Green-phosphor Lissajous plot: side (R−L) across, mid (L+R) up, with a fading trace. */
function Goniometer() {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const off = data.levels.subscribe((m) => {
      const c = canvas.current;
      const g = c?.getContext('2d');
      if (!c || !g || !m) return;
      const { width: w, height: h } = c;
      g.fillStyle = 'rgba(4, 12, 6, 0.35)';
      g.fillRect(0, 0, w, h);
      g.strokeStyle = 'rgba(80, 160, 90, 0.35)';
      g.beginPath();
      g.moveTo(w / 2, 0); g.lineTo(w / 2, h); g.moveTo(0, h / 2); g.lineTo(w, h / 2);
      g.stroke();
      g.fillStyle = '#4dff6a';
      const n = Math.min(m.sl?.length ?? 0, m.sr?.length ?? 0);
      for (let i = 0; i < n; i++) {
        const l = m.sl[i];
        const r = m.sr[i];
        if (typeof l !== 'number' || typeof r !== 'number') continue;
        const p = goniometerPoint(l, r);
        g.fillRect(w / 2 + (p.x * w) / 2 - 1, h / 2 - (p.y * h) / 2 - 1, 2, 2);
      }
    });
    return off;
  }, []);
  return <canvas ref={canvas} class="goniometer" width={240} height={240} aria-label="Goniometer" />;
}

const HISTORY_COLOUR = (db: number) => ZONE_COLOUR[zoneOf(db)];

/** Scrolling bar chart of the peak, one bar per second; restarts with a new stream. */
function History() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const p = useStore(player);
  const hist = useRef(new LevelHistory(120));
  useEffect(() => hist.current.reset(), [p.generation]);
  useEffect(() => {
    const draw = () => {
      const c = canvas.current;
      const g = c?.getContext('2d');
      if (!c || !g) return;
      g.clearRect(0, 0, c.width, c.height);
      const bars = hist.current.bars;
      const bw = c.width / hist.current.length;
      bars.forEach((db, i) => {
        const x = c.width - (bars.length - i) * bw;
        const hgt = scalePos(db, PPM_RANGE) * c.height;
        g.fillStyle = HISTORY_COLOUR(db);
        g.fillRect(x, c.height - hgt, Math.max(1, bw - 1), hgt);
      });
      c.dataset.bars = String(bars.length);
    };
    const off = data.levels.subscribe((m) => {
      if (!m || player.get().playing === null) return;
      const before = hist.current.bars.length;
      hist.current.push(Math.max(toDbfs(m.l), toDbfs(m.r)), performance.now());
      if (hist.current.bars.length !== before) draw();
    });
    draw();
    return off;
  }, []);
  return <canvas ref={canvas} class="history" width={280} height={60} aria-label="Level history" />;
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
  const [tab, setTab] = useState<'ppm' | 'lufs'>('ppm');
  const r = useReadings();
  const fmt = (v: number | null) => (v === null || !Number.isFinite(v) ? '—' : v.toFixed(1));
  return (
    <aside class={`meter-rail${p.playing ? ' live' : ''}`}>
      <Goniometer />
      <div class="rail-tabs" role="tablist">
        <button type="button" role="tab" class={tab === 'ppm' ? 'rail-tab active' : 'rail-tab'} aria-selected={tab === 'ppm'} onClick={() => setTab('ppm')}>PPM</button>
        <button type="button" role="tab" class={tab === 'lufs' ? 'rail-tab active' : 'rail-tab'} aria-selected={tab === 'lufs'} onClick={() => setTab('lufs')}>LUFS</button>
      </div>
      {tab === 'ppm' ? (
        <div class="ppm">
          <div class="bars">
            <Scale marks={[10, 0, -10, -20, -30, -40, -50, -60]} range={PPM_RANGE} />
            <Bar db={r.l} range={PPM_RANGE} style={style} label="L" />
            <Bar db={r.r} range={PPM_RANGE} style={style} label="R" />
          </div>
          <div class="correlation" data-corr={r.corr.toFixed(2)}>
            <span class="corr-end">−1</span>
            <div class="corr-track">
              <span class="corr-mark" style={{ left: `${correlationPos(r.corr) * 100}%` }} />
            </div>
            <span class="corr-end">+1</span>
          </div>
        </div>
      ) : (
        <div class="lufs">
          <div class="bars">
            <Scale marks={[0, -10, -20, -30, -40, -50]} range={LUFS_BAR_RANGE} />
            <Bar db={r.l} range={LUFS_BAR_RANGE} style={style} label="L" />
            <Bar db={r.r} range={LUFS_BAR_RANGE} style={style} label="R" />
          </div>
          <dl class="lufs-stats">
            <dt>{t('meter.momentary')}</dt>
            <dd class="lufs-momentary">{p.playing ? fmt(r.lufs !== null && r.lufs <= -120 ? null : r.lufs) : '—'}</dd>
            <dt>{t('meter.integrated')}</dt>
            <dd class="lufs-integrated">{p.playing ? fmt(r.integrated) : '—'}</dd>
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
