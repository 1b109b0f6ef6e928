// Level arithmetic of the metering rail: dBFS from the monitor's linear
// peaks, the peak programme meter's ballistics, the colour zones and the
// once-a-second level history. Pure functions over caller-owned state.

/** Floor of every level below which a meter reads empty. */
export const FLOOR_DB = -120;

/** 20 × log10 of a linear magnitude (1.0 = full scale); FLOOR_DB for 0, negatives, null or NaN. */
export function toDbfs(linear: number | null | undefined): number {
  if (typeof linear !== 'number' || !Number.isFinite(linear) || linear <= 0) return FLOOR_DB;
  return Math.max(FLOOR_DB, 20 * Math.log10(linear));
}

/** Scales of the two bar views. */
export const PPM_RANGE = { min: -60, max: 10 } as const;
export const LUFS_BAR_RANGE = { min: -50, max: 0 } as const;

/** 0..1 position of a level on a scale, clamped. */
export function scalePos(db: number, range: { min: number; max: number }): number {
  return Math.min(1, Math.max(0, (db - range.min) / (range.max - range.min)));
}

/**
 * IEC 60268-10 Type I peak programme meter: an integration time of 5 ms on
 * the way up and a return of 20 dB in 1.7 s. The monitor sends the largest
 * sample magnitude of each 50 ms as "l"/"r", so a rising peak is reached
 * through the integrator within one message, and a falling level returns
 * linearly in dB, never below the new peak.
 */
export const PPM_INTEGRATION_MS = 5;
export const PPM_RETURN_DB_PER_S = 20 / 1.7;

/**
 * The meter's reading in dBFS after `dtMs` with the new 50 ms peak `peakDb`.
 * Attack: the reading's linear value approaches the peak with the
 * integration time constant; return: it falls at the IEC rate.
 */
export function ppmStep(readingDb: number, peakDb: number, dtMs: number): number {
  if (dtMs <= 0) return Math.max(readingDb, FLOOR_DB);
  if (peakDb > readingDb) {
    const from = readingDb <= FLOOR_DB ? 0 : 10 ** (readingDb / 20);
    const to = 10 ** (peakDb / 20);
    const lin = to - (to - from) * Math.exp(-dtMs / PPM_INTEGRATION_MS);
    return Math.max(FLOOR_DB, Math.min(peakDb, 20 * Math.log10(lin)));
  }
  return Math.max(peakDb, readingDb - (PPM_RETURN_DB_PER_S * dtMs) / 1000, FLOOR_DB);
}

export type Zone = 'blue' | 'green' | 'orange' | 'red';

/** Colour zone of a level: blue up to −18, green to −9, orange to −3, red above −3 dBFS. */
export function zoneOf(db: number): Zone {
  if (db > -3) return 'red';
  if (db > -9) return 'orange';
  if (db > -18) return 'green';
  return 'blue';
}

export const ZONE_BOUNDS: readonly { zone: Zone; upTo: number }[] = [
  { zone: 'blue', upTo: -18 },
  { zone: 'green', upTo: -9 },
  { zone: 'orange', upTo: -3 },
  { zone: 'red', upTo: Infinity },
];

export type BarStyle = 'continuous' | 'ladder' | 'fullbar';
export const BAR_STYLES: readonly BarStyle[] = ['continuous', 'ladder', 'fullbar'];

export function isBarStyle(x: unknown): x is BarStyle {
  return typeof x === 'string' && (BAR_STYLES as readonly string[]).includes(x);
}

/**
 * Once-a-second history of the louder channel's peak. `push` takes every
 * level message with its arrival time; a bar is closed when its second has
 * passed. Caller-owned, reset with a new stream.
 */
export class LevelHistory {
  readonly bars: number[] = [];
  /** Bars closed since the last reset (the drawing adds the new ones only). */
  closed = 0;
  private start = -1;
  private current = FLOOR_DB;

  constructor(readonly length = 120) {}

  push(peakDb: number, nowMs: number): void {
    if (this.start < 0) this.start = nowMs;
    while (nowMs - this.start >= 1000) {
      this.close();
      this.start += 1000;
    }
    this.current = Math.max(this.current, peakDb);
  }

  private close(): void {
    this.closed++;
    this.bars.push(this.current);
    if (this.bars.length > this.length) this.bars.splice(0, this.bars.length - this.length);
    this.current = FLOOR_DB;
  }

  reset(): void {
    this.closed = 0;
    this.bars.length = 0;
    this.start = -1;
    this.current = FLOOR_DB;
  }
}

/** Elapsed monitoring time as a clock: m:ss, or h:mm:ss from an hour on. */
export function formatElapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** Goniometer point of one sample pair: side (R−L) across, mid (L+R) up, each over √2. */
export function goniometerPoint(l: number, r: number): { x: number; y: number } {
  return { x: (r - l) / Math.SQRT2, y: (l + r) / Math.SQRT2 };
}

/** Correlation −1 (out of phase, left end) to +1 (mono, right end) as 0..1 across the strip. */
export function correlationPos(corr: number | null): number {
  const c = typeof corr === 'number' && Number.isFinite(corr) ? corr : 0;
  return (Math.min(1, Math.max(-1, c)) + 1) / 2;
}

/** A level message carries signal (the final zero message between monitors does not). */
export function hasSignal(l: number | null, r: number | null): boolean {
  return (typeof l === 'number' && l > 0) || (typeof r === 'number' && r > 0);
}
