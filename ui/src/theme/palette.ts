// The 17 colour themes and the style variables each defines. Runs in the
// browser (theme picker) and at build time (the style sheet's theme rules).

export const FAMILIES = ['primary', 'secondary', 'tertiary', 'success', 'warning', 'error', 'surface'] as const;
export type Family = (typeof FAMILIES)[number];
export const SHADES = [50, 100, 200, 300, 400, 500, 600, 700, 800, 900, 950] as const;
export type Shade = (typeof SHADES)[number];

/** A colour in OKLCH: lightness 0..1, chroma, hue in degrees. */
export interface Oklch {
  l: number;
  c: number;
  h: number;
}

export interface Theme {
  id: string;
  name: string;
  primary: Oklch;
  secondary: Oklch;
  surface: Oklch;
}

/** Parses "oklch(76% .177 59)"; the lightness is a percentage. */
export function parseOklch(text: string): Oklch {
  const m = /^oklch\(\s*([\d.]+)%\s+([\d.]+)\s+([\d.]+)\s*\)$/.exec(text);
  if (!m) throw new Error(`not an oklch colour: ${text}`);
  return { l: Number(m[1]) / 100, c: Number(m[2]), h: Number(m[3]) };
}

function theme(id: string, name: string, p: string, s: string, u: string): Theme {
  return { id, name, primary: parseOklch(p), secondary: parseOklch(s), surface: parseOklch(u) };
}

export const THEMES: readonly Theme[] = [
  theme('alaro', 'Alaro', 'oklch(73.5% .1 65)', 'oklch(76.5% .072 192)', 'oklch(49.5% .078 260)'),
  theme('alcudia', 'Alcudia', 'oklch(74.4% .163 172)', 'oklch(69.3% .172 234)', 'oklch(44% .055 258)'),
  theme('andratx', 'Andratx', 'oklch(53% .258 274)', 'oklch(62% .175 275)', 'oklch(57.7% .028 255)'),
  theme('banyalbufar', 'Banyalbufar', 'oklch(65% .195 255)', 'oklch(62% .175 275)', 'oklch(57.7% .028 255)'),
  theme('bedinat', 'Bedinat', 'oklch(59% .2 231)', 'oklch(56% .27 290)', 'oklch(50% .045 265)'),
  theme('cabrera', 'Cabrera', 'oklch(71.5% .143 215.221)', 'oklch(62.3% .214 259.815)', 'oklch(55.2% .016 285.938)'),
  theme('capdepera', 'Capdepera', 'oklch(62.3% .214 259)', 'oklch(60.6% .25 292)', 'oklch(55.4% .046 257)'),
  theme('deia', 'Deia', 'oklch(61.8% .191 281)', 'oklch(78.1% .108 222)', 'oklch(52.7% .019 260)'),
  theme('dragonera', 'Dragonera', 'oklch(65.6% .241 354.308)', 'oklch(62.7% .265 303.9)', 'oklch(55.4% .046 257.417)'),
  theme('formentor', 'Formentor', 'oklch(55.4% .046 257.417)', 'oklch(68.5% .169 237.323)', 'oklch(55.4% .046 257.417)'),
  theme('fornalutx', 'Fornalutx', 'oklch(58.5% .27 27)', 'oklch(76% .13 196)', 'oklch(49.5% .052 268)'),
  theme('illetes', 'Illetes', 'oklch(76% .177 59)', 'oklch(65% .015 97)', 'oklch(57.3% .015 98)'),
  theme('manacor', 'Manacor', 'oklch(62.2% .086 153)', 'oklch(77.1% .172 76)', 'oklch(58.6% .02 88)'),
  theme('palmanova', 'Palmanova', 'oklch(61% .24 262)', 'oklch(76.9% .186 74)', 'oklch(55.5% .022 264)'),
  theme('sineu', 'Sineu', 'oklch(52% .23 272)', 'oklch(65% .195 255)', 'oklch(57.7% .028 255)'),
  theme('soller', 'Soller', 'oklch(58.5% .233 277.117)', 'oklch(60.6% .25 292.717)', 'oklch(55.6% 0 0)'),
  theme('valdemossa', 'Valdemossa', 'oklch(55.3% .013 58.071)', 'oklch(76.9% .188 70.08)', 'oklch(53.5% .013 58.071)'),
];

export const DEFAULT_THEME = 'illetes';

export function themeById(id: string | null | undefined): Theme | undefined {
  return THEMES.find((t) => t.id === id);
}

// The status families are the same in every theme, so that green, amber and
// red read the same whatever the operator picked.
const STATUS: Record<'success' | 'warning' | 'error', Oklch> = {
  success: { l: 0.7, c: 0.17, h: 150 },
  warning: { l: 0.78, c: 0.16, h: 80 },
  error: { l: 0.63, c: 0.22, h: 25 },
};

/** The 500 shade of each family; tertiary sits between primary and secondary hue. */
export function baseColours(t: Theme): Record<Family, Oklch> {
  const dh = ((t.secondary.h - t.primary.h + 540) % 360) - 180;
  const tertiary: Oklch = {
    l: (t.primary.l + t.secondary.l) / 2,
    c: Math.max(t.primary.c, t.secondary.c) * 0.85,
    h: (t.primary.h + dh / 2 + 360) % 360,
  };
  return { primary: t.primary, secondary: t.secondary, tertiary, surface: t.surface, ...STATUS };
}

// Light shades run towards near-white and lose chroma; dark shades run towards
// a deep tone of the same hue and keep most of it.
const LIGHT_END = 0.975;
const DARK_END = 0.18;
const MIX: Record<Shade, number> = {
  50: -0.92, 100: -0.8, 200: -0.6, 300: -0.4, 400: -0.2, 500: 0,
  600: 0.16, 700: 0.33, 800: 0.5, 900: 0.68, 950: 0.82,
};

/** One shade of a family derived from its 500 shade. */
export function shade(base: Oklch, s: Shade): Oklch {
  const t = MIX[s];
  if (t < 0) {
    const k = -t;
    return { l: base.l + (LIGHT_END - base.l) * k, c: base.c * (1 - 0.8 * k), h: base.h };
  }
  return { l: base.l - (base.l - DARK_END) * t, c: base.c * (1 - 0.3 * t), h: base.h };
}

function num(x: number, digits: number): string {
  const s = x.toFixed(digits).replace(/0+$/, '').replace(/\.$/, '');
  return s.startsWith('0.') ? s.slice(1) : s;
}

export function formatOklch(c: Oklch): string {
  return `oklch(${num(c.l * 100, 1)}% ${num(c.c, 3) || '0'} ${num(c.h, 3) || '0'})`;
}

/** Every style variable of one theme, name to value. */
export function themeVariables(t: Theme): Record<string, string> {
  const vars: Record<string, string> = {};
  const bases = baseColours(t);
  for (const f of FAMILIES) {
    for (const s of SHADES) vars[`--color-${f}-${s}`] = formatOklch(shade(bases[f], s));
  }
  vars['--base-font-family'] = "Inter, system-ui, -apple-system, 'Segoe UI', Roboto, 'Helvetica Neue', Arial, sans-serif";
  vars['--base-font-size'] = '14px';
  vars['--base-font-weight'] = '400';
  vars['--heading-font-family'] = 'var(--base-font-family)';
  vars['--heading-font-weight'] = '600';
  vars['--base-font-color'] = 'var(--color-surface-950)';
  vars['--base-font-color-dark'] = 'var(--color-surface-50)';
  vars['--heading-font-color'] = 'var(--color-surface-950)';
  vars['--heading-font-color-dark'] = 'var(--color-surface-50)';
  vars['--body-background-color'] = 'var(--color-surface-50)';
  vars['--body-background-color-dark'] = 'var(--color-surface-950)';
  vars['--radius-base'] = '0.375rem';
  vars['--radius-container'] = '0.5rem';
  vars['--default-border-width'] = '1px';
  vars['--default-divide-width'] = '1px';
  vars['--default-ring-width'] = '1px';
  return vars;
}

function rule(selector: string, t: Theme): string {
  const body = Object.entries(themeVariables(t))
    .map(([k, v]) => `  ${k}: ${v};`)
    .join('\n');
  return `${selector} {\n${body}\n}`;
}

/**
 * The style rules of all themes, one rule per `data-theme` value, after a
 * root rule with the default theme so that an unknown stored name still paints.
 */
export function themesCss(): string {
  const fallback = rule(':root', themeById(DEFAULT_THEME)!);
  return [fallback, ...THEMES.map((t) => rule(`[data-theme='${t.id}']`, t))].join('\n');
}
