// Drawing of the metering rail outside the component tree. Level messages
// arrive every 50 ms; one animation-frame loop runs the meter ballistics and
// draws only what moved: a bar's canvas gets the strip between its old and
// new height, the goniometer is drawn when points arrived (and while its
// trace fades), texts and the correlation mark are written when they change.
// The loop stops when nothing moves any more and starts with the next message.
import type { LevelMsg } from '../records';
import { correlationPos, FLOOR_DB, goniometerPoint, ppmStep, scalePos, toDbfs, zoneOf, type BarStyle, type Zone } from './meter';

export const ZONE_COLOUR: Record<Zone, string> = { blue: '#3b82f6', green: '#22c55e', orange: '#f59e0b', red: '#ef4444' };
export const LED_SEGMENTS = 35;
const LED_OFF = 'rgba(127, 127, 127, 0.2)';
/**
 * The rail draws at most this often, everything in the same frames: the
 * rate of the level messages, so each frame shows a new message, and the
 * bars' return of 20 dB in 1.7 s moves them less than 0.6 dB a frame. Every
 * frame with a change is a repaint of the window, which costs the web view
 * far more than the drawing itself.
 */
export const FRAME_INTERVAL_MS = 50;
/** The goniometer's trace keeps 65 % of its light each frame... */
const SCOPE_FADE = 'rgba(4, 12, 6, 0.35)';
/** ...and is dark this many frames after the last points. */
export const SCOPE_FADE_STEPS = 14;

type Range = { readonly min: number; readonly max: number };

/** The part of a 2D context that the rail uses (so tests can record the calls). */
export type Ctx = Pick<CanvasRenderingContext2D,
  'fillStyle' | 'strokeStyle' | 'fillRect' | 'clearRect' | 'beginPath' | 'moveTo' | 'lineTo' | 'stroke' | 'rect' | 'fill' | 'drawImage'>;

export interface Surface {
  width: number;
  height: number;
  getContext(kind: '2d'): Ctx | null;
}

/** Lit height in pixels of a bar `h` pixels tall at scale position `pos`; the ladder lights whole segments. */
export function litHeight(style: BarStyle, pos: number, h: number): number {
  if (style === 'ladder') return segmentTop(Math.round(pos * LED_SEGMENTS), h);
  return Math.round(pos * h);
}

/** Height from the bottom at which segment `i` starts (0 and LED_SEGMENTS give the ends). */
const segmentTop = (i: number, h: number) => Math.round((i * h) / LED_SEGMENTS);

/** Paints the bar's full-scale picture, lit or dark, `h` pixels tall (y grows downwards). */
function paintScale(g: Ctx, style: BarStyle, range: Range, w: number, h: number, lit: boolean): void {
  if (style === 'ladder') {
    for (let i = 0; i < LED_SEGMENTS; i++) {
      const bottom = segmentTop(i, h);
      const top = segmentTop(i + 1, h);
      const segDb = range.min + ((i + 0.5) / LED_SEGMENTS) * (range.max - range.min);
      g.fillStyle = lit ? ZONE_COLOUR[zoneOf(segDb)] : LED_OFF;
      // One pixel of gap above each segment, as between the ladder's lights.
      g.fillRect(0, h - top + 1, w, Math.max(0, top - bottom - 1));
    }
    return;
  }
  // Continuous: the zone colours at their place on the scale, uncovered up to the level.
  for (let y = 0; y < h; y++) {
    const db = range.min + ((y + 0.5) / h) * (range.max - range.min);
    g.fillStyle = ZONE_COLOUR[zoneOf(db)];
    g.fillRect(0, h - y - 1, w, 1);
  }
}

/** One bar's canvas: it remembers what it shows and draws the difference. */
export class BarPainter {
  private shown = -1;
  private zone: Zone | null = null;
  private lit: Surface | null = null;
  private dark: Surface | null = null;

  constructor(
    readonly canvas: Surface,
    readonly style: BarStyle,
    readonly range: Range,
    private readonly makeSurface: (w: number, h: number) => Surface | null,
  ) {}

  /** Sets the canvas to `w` × `h` pixels (it is drawn whole at the next draw). */
  resize(w: number, h: number): void {
    if (w === this.canvas.width && h === this.canvas.height && this.shown >= 0) return;
    this.canvas.width = w;
    this.canvas.height = h;
    this.shown = -1;
    this.lit = this.dark = null;
  }

  /** Draws the level `db`; false when the canvas already shows it. */
  draw(db: number): boolean {
    const g = this.canvas.getContext('2d');
    const { width: w, height: h } = this.canvas;
    if (!g || w === 0 || h === 0) return false;
    const want = litHeight(this.style, scalePos(db, this.range), h);
    if (this.style === 'fullbar') {
      const zone = zoneOf(db);
      if (want === this.shown && (zone === this.zone || want === 0)) return false;
      g.fillStyle = ZONE_COLOUR[zone];
      if (this.shown < 0 || zone !== this.zone) {
        g.clearRect(0, 0, w, h);
        g.fillRect(0, h - want, w, want);
      } else if (want > this.shown) g.fillRect(0, h - want, w, want - this.shown);
      else g.clearRect(0, h - this.shown, w, this.shown - want);
      this.zone = zone;
      this.shown = want;
      return true;
    }
    if (want === this.shown) return false;
    if (!this.lit) {
      this.lit = this.picture(w, h, true);
      this.dark = this.style === 'ladder' ? this.picture(w, h, false) : null;
    }
    if (this.shown < 0) {
      g.clearRect(0, 0, w, h);
      if (this.dark) g.drawImage(this.dark as unknown as CanvasImageSource, 0, 0);
      this.shown = 0;
    }
    // Rising: copy the lit strip; falling: the dark strip (or the empty track).
    const from = Math.min(want, this.shown);
    const to = Math.max(want, this.shown);
    const src = want > this.shown ? this.lit : this.dark;
    if (src) g.drawImage(src as unknown as CanvasImageSource, 0, h - to, w, to - from, 0, h - to, w, to - from);
    else g.clearRect(0, h - to, w, to - from);
    this.shown = want;
    return true;
  }

  private picture(w: number, h: number, lit: boolean): Surface | null {
    const s = this.makeSurface(w, h);
    const g = s?.getContext('2d');
    if (!s || !g) return null;
    paintScale(g, this.style, this.range, w, h, lit);
    return s;
  }
}

/** The goniometer: a fading green trace of the stereo field. */
export class ScopePainter {
  private points: LevelMsg[] = [];
  private fade = 0;

  constructor(readonly canvas: Surface) {}

  push(m: LevelMsg): void {
    if (Math.min(m.sl?.length ?? 0, m.sr?.length ?? 0) === 0) return;
    // A late frame draws every message since the last one; more than a few are not worth it.
    if (this.points.length >= 4) this.points.shift();
    this.points.push(m);
  }

  /** True while there is something to draw: new points, or a trace still fading. */
  busy(): boolean {
    return this.points.length > 0 || this.fade > 0;
  }

  draw(): boolean {
    const g = this.canvas.getContext('2d');
    if (!g || !this.busy()) return false;
    const { width: w, height: h } = this.canvas;
    g.fillStyle = SCOPE_FADE;
    g.fillRect(0, 0, w, h);
    g.strokeStyle = 'rgba(80, 160, 90, 0.35)';
    g.beginPath();
    g.moveTo(w / 2, 0); g.lineTo(w / 2, h); g.moveTo(0, h / 2); g.lineTo(w, h / 2);
    g.stroke();
    if (this.points.length > 0) {
      // All points of the frame in one path, filled once.
      g.beginPath();
      for (const m of this.points) {
        const n = Math.min(m.sl.length, m.sr.length);
        for (let i = 0; i < n; i++) {
          const l = m.sl[i];
          const r = m.sr[i];
          if (typeof l !== 'number' || typeof r !== 'number') continue;
          const p = goniometerPoint(l, r);
          g.rect(Math.round(w / 2 + (p.x * w) / 2) - 1, Math.round(h / 2 - (p.y * h) / 2) - 1, 2, 2);
        }
      }
      g.fillStyle = '#4dff6a';
      g.fill();
      this.points.length = 0;
      this.fade = SCOPE_FADE_STEPS;
    } else {
      this.fade--;
    }
    return true;
  }
}

/** What the rail shows as text, and the correlation mark. */
export interface RailTexts {
  momentary: HTMLElement | null;
  integrated: HTMLElement | null;
  corrMark: HTMLElement | null;
}

export interface RailClock {
  now(): number;
  /** Runs `fn` in the first animation frame after `ms`; gives the function that cancels it. */
  later(ms: number, fn: (t: number) => void): () => void;
}

const browserClock: RailClock = {
  now: () => performance.now(),
  later(ms, fn) {
    let frame = 0;
    const timer = ms > 0 ? setTimeout(() => (frame = requestAnimationFrame(fn)), ms) : undefined;
    if (timer === undefined) frame = requestAnimationFrame(fn);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  },
};

const fmt = (v: number | null) => (v === null || !Number.isFinite(v) ? '—' : v.toFixed(1));

/**
 * The rail's drawing loop. `message` takes every level message; `playing`
 * tells whether a monitor runs (the loudness texts show "—" otherwise).
 */
export class RailPainter {
  private bars: BarPainter[] = [];
  private scope: ScopePainter | null = null;
  private texts: RailTexts = { momentary: null, integrated: null, corrMark: null };
  private reading = { l: FLOOR_DB, r: FLOOR_DB };
  private peak = { l: FLOOR_DB, r: FLOOR_DB };
  private msg: LevelMsg | null = null;
  private written = { momentary: '', integrated: '', corr: '' };
  private last = -1;
  private cancel: (() => void) | null = null;
  private isPlaying = false;

  constructor(private readonly clock: RailClock = browserClock) {}

  setBars(bars: BarPainter[]): void {
    this.bars = bars;
    this.wake();
  }

  setScope(scope: ScopePainter | null): void {
    this.scope = scope;
  }

  setTexts(texts: RailTexts): void {
    this.texts = texts;
    this.written = { momentary: '', integrated: '', corr: '' };
    // At once, so a rail that just appeared never shows empty fields.
    this.writeTexts();
  }

  playing(on: boolean): void {
    this.isPlaying = on;
    this.writeTexts();
  }

  message(m: LevelMsg | null): void {
    if (!m) return;
    this.msg = m;
    // "l" and "r" are the largest magnitudes of the last 50 ms: held until the next message.
    this.peak = { l: toDbfs(m.l), r: toDbfs(m.r) };
    this.scope?.push(m);
    this.wake();
  }

  stop(): void {
    this.cancel?.();
    this.cancel = null;
  }

  /** Asks for a frame, at the rail's rate. */
  private wake(): void {
    if (this.cancel) return;
    const wait = this.last < 0 ? 0 : Math.max(0, this.last + FRAME_INTERVAL_MS - this.clock.now() - 2);
    this.cancel = this.clock.later(wait, (t) => this.tick(t));
  }

  /** One frame: the ballistics step, then whatever moved is drawn; returns whether anything was (tests). */
  tick(now: number): boolean {
    this.cancel = null;
    const dt = this.last < 0 ? FRAME_INTERVAL_MS : Math.min(200, now - this.last);
    this.last = now;
    this.reading = { l: ppmStep(this.reading.l, this.peak.l, dt), r: ppmStep(this.reading.r, this.peak.r, dt) };
    let drew = false;
    this.bars.forEach((b, i) => {
      if (b.draw(i % 2 === 0 ? this.reading.l : this.reading.r)) drew = true;
    });
    drew = this.writeTexts() || drew;
    if (this.scope?.draw()) drew = true;
    // Below the bottom of every bar's scale a falling reading shows nothing more: it rests at its peak.
    const bottom = Math.min(...this.bars.map((b) => b.range.min));
    const still = (reading: number, peak: number) => Math.abs(reading - peak) <= 0.01 || reading <= bottom;
    const moving = !still(this.reading.l, this.peak.l) || !still(this.reading.r, this.peak.r);
    if (!moving) this.reading = { ...this.peak };
    if (moving || this.scope?.busy()) this.wake();
    else this.last = -1;
    return drew;
  }

  private writeTexts(): boolean {
    const m = this.msg;
    let wrote = false;
    const put = (el: HTMLElement | null, key: 'momentary' | 'integrated', text: string) => {
      if (!el || this.written[key] === text) return;
      el.textContent = text;
      this.written[key] = text;
      wrote = true;
    };
    const lufs = typeof m?.lufs === 'number' ? m.lufs : null;
    const integrated = typeof m?.lufsIntegrated === 'number' ? m.lufsIntegrated : null;
    put(this.texts.momentary, 'momentary', this.isPlaying ? fmt(lufs !== null && lufs <= -120 ? null : lufs) : '—');
    put(this.texts.integrated, 'integrated', this.isPlaying ? fmt(integrated) : '—');
    const corr = `${(correlationPos(typeof m?.corr === 'number' ? m.corr : 0) * 100).toFixed(1)}%`;
    const mark = this.texts.corrMark;
    if (mark && this.written.corr !== corr) {
      // The mark's box spans the track, so a translation by its own width's share is the position.
      mark.style.transform = `translateX(${corr})`;
      this.written.corr = corr;
      wrote = true;
    }
    return wrote;
  }
}
