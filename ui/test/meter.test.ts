import { describe, expect, it } from 'vitest';
import {
  correlationPos, FLOOR_DB, formatElapsed, goniometerPoint, hasSignal, LevelHistory, PPM_RANGE, ppmStep, scalePos, toDbfs,
  zoneOf,
} from '../src/views/meter';

describe('level conversion', () => {
  it.each([
    [1, 0], [0.5, -6.0206], [0.1, -20], [0.001, -60], [2, 6.0206], [0, FLOOR_DB], [-0.5, FLOOR_DB], [null, FLOOR_DB],
    [Number.NaN, FLOOR_DB], [1e-9, FLOOR_DB],
  ])('%s → %s dBFS', (lin, db) => {
    expect(toDbfs(lin)).toBeCloseTo(db, 3);
  });

  it('places levels on the PPM scale from −60 to +10, clamped', () => {
    expect(scalePos(-60, PPM_RANGE)).toBe(0);
    expect(scalePos(10, PPM_RANGE)).toBe(1);
    expect(scalePos(-25, PPM_RANGE)).toBeCloseTo(0.5);
    expect(scalePos(-90, PPM_RANGE)).toBe(0);
    expect(scalePos(20, PPM_RANGE)).toBe(1);
  });
});

describe('PPM ballistics', () => {
  /** Feeds the peaks through the meter in 10 ms frames; gives the reading after `ms`. */
  function run(peaks: (t: number) => number, ms: number, start = FLOOR_DB) {
    let reading = start;
    for (let t = 0; t < ms; t += 10) reading = ppmStep(reading, peaks(t), 10);
    return reading;
  }

  it('reaches a new peak within one message (5 ms integration)', () => {
    expect(ppmStep(FLOOR_DB, -10, 50)).toBeCloseTo(-10, 1);
    expect(ppmStep(-40, 0, 16.7)).toBeGreaterThan(-0.5);
    // A single short frame does not quite reach it: the integrator, not a jump.
    expect(ppmStep(-40, 0, 1)).toBeLessThan(-1);
  });

  it('returns 20 dB in 1.7 s, linearly in dB', () => {
    expect(run(() => FLOOR_DB, 1700, 0)).toBeCloseTo(-20, 1);
    expect(run(() => FLOOR_DB, 850, 0)).toBeCloseTo(-10, 1);
  });

  it('never falls below the current peak and holds a steady tone', () => {
    expect(ppmStep(-6, -12, 1000)).toBe(-12);
    expect(run(() => -18, 3000)).toBeCloseTo(-18, 3);
  });

  it('holds the reading over a 50 ms max-hold peak and then returns', () => {
    // One 50 ms burst at 0 dBFS, then silence.
    const after = run((t) => (t < 50 ? 0 : FLOOR_DB), 50 + 1700);
    expect(after).toBeCloseTo(-20, 0);
  });
});

describe('zones, strip and scope', () => {
  it.each([[-30, 'blue'], [-18, 'blue'], [-17.9, 'green'], [-9, 'green'], [-8, 'orange'], [-3, 'orange'], [-2.9, 'red'], [3, 'red']])(
    '%s dBFS is %s', (db, zone) => {
      expect(zoneOf(db)).toBe(zone);
    },
  );

  it('runs the correlation strip from −1 at the left to +1 at the right', () => {
    expect([correlationPos(-1), correlationPos(0), correlationPos(1), correlationPos(null), correlationPos(3)]).toEqual([0, 0.5, 1, 0.5, 1]);
  });

  it('plots mid (L+R) up and side (R−L) across', () => {
    const mono = goniometerPoint(0.5, 0.5);
    expect(mono.x).toBeCloseTo(0);
    expect(mono.y).toBeGreaterThan(0);
    const antiphase = goniometerPoint(-0.5, 0.5);
    expect(antiphase.y).toBeCloseTo(0);
    expect(antiphase.x).toBeGreaterThan(0);
    const leftOnly = goniometerPoint(0.5, 0);
    expect(leftOnly.x).toBeLessThan(0);
    expect(leftOnly.y).toBeGreaterThan(0);
  });

  it('does not count the final zero message as signal', () => {
    expect(hasSignal(0, 0)).toBe(false);
    expect(hasSignal(null, null)).toBe(false);
    expect(hasSignal(0, 0.01)).toBe(true);
  });
});

describe('level history', () => {
  it('closes one bar per second with the second’s highest peak', () => {
    const h = new LevelHistory(3);
    h.push(-30, 0);
    h.push(-10, 500);
    h.push(-20, 1100);
    h.push(-40, 2100);
    expect(h.bars).toEqual([-10, -20]);
    h.push(-40, 5000); // seconds without messages read empty
    expect(h.bars).toEqual([-40, FLOOR_DB, FLOOR_DB]);
    h.reset();
    expect(h.bars).toEqual([]);
  });

  it('formats the elapsed time as a clock', () => {
    expect([formatElapsed(0), formatElapsed(61500), formatElapsed(3600000 + 62000)]).toEqual(['0:00', '1:01', '1:01:02']);
  });
});
