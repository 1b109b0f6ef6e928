import { describe, expect, it } from 'vitest';
import type { LevelMsg } from '../src/records';
import { PPM_RANGE, scalePos } from '../src/views/meter';
import {
  FRAME_INTERVAL_MS, BarPainter, litHeight, LED_SEGMENTS, RailPainter, SCOPE_FADE_STEPS, ScopePainter, type Ctx, type Surface,
} from '../src/views/railpaint';

/** A canvas whose context records every drawing call with its rectangle. */
function fakeCanvas(width = 20, height = 200) {
  const calls: { op: string; args: unknown[] }[] = [];
  const record = (op: string) => (...args: unknown[]) => void calls.push({ op, args });
  const ctx = {
    fillStyle: '', strokeStyle: '',
    fillRect: record('fillRect'), clearRect: record('clearRect'), beginPath: record('beginPath'), moveTo: record('moveTo'),
    lineTo: record('lineTo'), stroke: record('stroke'), rect: record('rect'), fill: record('fill'), drawImage: record('drawImage'),
  } as unknown as Ctx;
  const surface: Surface = { width, height, getContext: () => ctx };
  return { surface, calls, drawn: () => calls.splice(0).filter((c) => c.op !== 'beginPath') };
}

const msg = (l: number, r = l, points = 0): LevelMsg => ({
  l, r, corr: 0.5, lufs: -23, lufsIntegrated: null,
  sl: Array.from({ length: points }, (_, i) => Math.sin(i) / 2), sr: Array.from({ length: points }, (_, i) => Math.cos(i) / 2),
});

/** A painter on a hand-driven clock: `run(t)` moves time on in steps of 1 ms, running the frames that fall due. */
function rig() {
  let now = 0;
  let due: { at: number; fn: (t: number) => void } | null = null;
  let frames = 0;
  const painter = new RailPainter({
    now: () => now,
    later: (ms, fn) => {
      // The next animation frame after the wait, on a 60 Hz display.
      const at = Math.ceil((now + ms) / (1000 / 60)) * (1000 / 60);
      const entry = { at, fn };
      due = entry;
      return () => {
        if (due === entry) due = null;
      };
    },
  });
  const canvases = [fakeCanvas(), fakeCanvas()];
  const made = () => fakeCanvas().surface;
  painter.setBars(canvases.map((c) => new BarPainter(c.surface, 'continuous', PPM_RANGE, made)));
  return {
    painter, canvases,
    /** Runs until `t`; gives the number of frames that ran. */
    run(t: number) {
      const before = frames;
      for (; now <= t; now += 1) {
        while (due && due.at <= now) {
          const { fn } = due;
          due = null;
          frames++;
          fn(now);
        }
      }
      now = t;
      return frames - before;
    },
    get now() {
      return now;
    },
    waiting: () => due !== null,
  };
}

describe('meter bars', () => {
  it.each([
    ['continuous', 0.5, 200, 100],
    ['fullbar', 0.333, 200, 67],
    ['ladder', 0.5, 200, Math.round((Math.round(0.5 * LED_SEGMENTS) * 200) / LED_SEGMENTS)],
    ['ladder', 0, 200, 0],
    ['ladder', 1, 200, 200],
  ] as const)('%s at %s of %s px lights %s px', (style, pos, h, lit) => {
    expect(litHeight(style, pos, h)).toBe(lit);
  });

  it('draws only the strip between the old and the new level, and nothing when it did not move', () => {
    for (const style of ['continuous', 'ladder', 'fullbar'] as const) {
      const c = fakeCanvas();
      const bar = new BarPainter(c.surface, style, PPM_RANGE, () => fakeCanvas().surface);
      expect(bar.draw(-10)).toBe(true);
      c.drawn();
      expect(bar.draw(-10)).toBe(false);
      expect(c.drawn()).toEqual([]);
      // Falling from −10 to −12 dBFS within one colour zone.
      expect(bar.draw(-12)).toBe(true);
      const strip = c.drawn();
      expect(strip).toHaveLength(1);
      const height = strip[0].args.at(-1) as number;
      const want = litHeight(style, scalePos(-10, PPM_RANGE), 200) - litHeight(style, scalePos(-12, PPM_RANGE), 200);
      expect(height).toBe(want);
      expect(height).toBeLessThan(20);
    }
  });
});

describe('rail painter', () => {
  it('runs while the bars fall, at most at its frame rate, then stops until the next message', () => {
    const r = rig();
    r.painter.message(msg(1));
    r.run(100);
    r.painter.message(msg(0));
    for (const c of r.canvases) c.drawn();
    // The return from 0 dBFS to the floor of the scale (−60) takes 60 dB at 20 dB per 1.7 s.
    const frames = r.run(4000);
    expect(frames).toBeLessThanOrEqual(Math.ceil(4000 / FRAME_INTERVAL_MS) + 1);
    expect(frames).toBeGreaterThan((0.8 * 4000) / FRAME_INTERVAL_MS);
    expect(r.waiting()).toBe(true);
    r.run(8000);
    expect(r.waiting()).toBe(false);
    expect(r.run(20000)).toBe(0);
    for (const c of r.canvases) c.drawn();
    // A message with the level already shown wakes one frame, which draws nothing.
    r.painter.message(msg(0));
    expect(r.run(21000)).toBe(1);
    expect(r.canvases.flatMap((c) => c.drawn())).toEqual([]);
  });

  it('writes the loudness only when its text changes, and "—" while nothing plays', () => {
    const r = rig();
    const momentary = { textContent: '' } as HTMLElement;
    const integrated = { textContent: '' } as HTMLElement;
    r.painter.setTexts({ momentary, integrated, corrMark: null });
    expect([momentary.textContent, integrated.textContent]).toEqual(['—', '—']);
    r.painter.playing(true);
    r.painter.message({ ...msg(0.5), lufsIntegrated: -23.44 });
    r.run(50);
    expect([momentary.textContent, integrated.textContent]).toEqual(['-23.0', '-23.4']);
    r.painter.message({ ...msg(0.5), lufs: -120, lufsIntegrated: Number.NaN });
    r.run(100);
    expect([momentary.textContent, integrated.textContent]).toEqual(['—', '—']);
    r.painter.playing(false);
    expect(momentary.textContent).toBe('—');
  });
});

describe('goniometer', () => {
  it('draws each message\'s points in one fill, fades for a while, then stops drawing', () => {
    const c = fakeCanvas(240, 240);
    const scope = new ScopePainter(c.surface);
    scope.push(msg(0.5, 0.5, 300));
    expect(scope.draw()).toBe(true);
    const first = c.drawn();
    expect(first.filter((x) => x.op === 'rect')).toHaveLength(300);
    expect(first.filter((x) => x.op === 'fill')).toHaveLength(1);
    let fades = 0;
    while (scope.draw()) fades++;
    expect(fades).toBe(SCOPE_FADE_STEPS);
    expect(scope.busy()).toBe(false);
    // A message without points (the last one of a monitor) starts nothing.
    scope.push(msg(0, 0, 0));
    expect(scope.busy()).toBe(false);
  });
});
