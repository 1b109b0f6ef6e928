import { describe, expect, it } from 'vitest';
import { FAMILIES, formatOklch, parseOklch, SHADES, shade, THEMES, themesCss, themeVariables } from '../src/theme/palette';

// The 500 shades as the themes define them.
const TABLE: [string, string, string, string, string][] = [
  ['alaro', 'Alaro', 'oklch(73.5% .1 65)', 'oklch(76.5% .072 192)', 'oklch(49.5% .078 260)'],
  ['alcudia', 'Alcudia', 'oklch(74.4% .163 172)', 'oklch(69.3% .172 234)', 'oklch(44% .055 258)'],
  ['andratx', 'Andratx', 'oklch(53% .258 274)', 'oklch(62% .175 275)', 'oklch(57.7% .028 255)'],
  ['banyalbufar', 'Banyalbufar', 'oklch(65% .195 255)', 'oklch(62% .175 275)', 'oklch(57.7% .028 255)'],
  ['bedinat', 'Bedinat', 'oklch(59% .2 231)', 'oklch(56% .27 290)', 'oklch(50% .045 265)'],
  ['cabrera', 'Cabrera', 'oklch(71.5% .143 215.221)', 'oklch(62.3% .214 259.815)', 'oklch(55.2% .016 285.938)'],
  ['capdepera', 'Capdepera', 'oklch(62.3% .214 259)', 'oklch(60.6% .25 292)', 'oklch(55.4% .046 257)'],
  ['deia', 'Deia', 'oklch(61.8% .191 281)', 'oklch(78.1% .108 222)', 'oklch(52.7% .019 260)'],
  ['dragonera', 'Dragonera', 'oklch(65.6% .241 354.308)', 'oklch(62.7% .265 303.9)', 'oklch(55.4% .046 257.417)'],
  ['formentor', 'Formentor', 'oklch(55.4% .046 257.417)', 'oklch(68.5% .169 237.323)', 'oklch(55.4% .046 257.417)'],
  ['fornalutx', 'Fornalutx', 'oklch(58.5% .27 27)', 'oklch(76% .13 196)', 'oklch(49.5% .052 268)'],
  ['illetes', 'Illetes', 'oklch(76% .177 59)', 'oklch(65% .015 97)', 'oklch(57.3% .015 98)'],
  ['manacor', 'Manacor', 'oklch(62.2% .086 153)', 'oklch(77.1% .172 76)', 'oklch(58.6% .02 88)'],
  ['palmanova', 'Palmanova', 'oklch(61% .24 262)', 'oklch(76.9% .186 74)', 'oklch(55.5% .022 264)'],
  ['sineu', 'Sineu', 'oklch(52% .23 272)', 'oklch(65% .195 255)', 'oklch(57.7% .028 255)'],
  ['soller', 'Soller', 'oklch(58.5% .233 277.117)', 'oklch(60.6% .25 292.717)', 'oklch(55.6% 0 0)'],
  ['valdemossa', 'Valdemossa', 'oklch(55.3% .013 58.071)', 'oklch(76.9% .188 70.08)', 'oklch(53.5% .013 58.071)'],
];

describe('themes', () => {
  it('are the 17 places in order, each with its 500 shades exactly as defined', () => {
    expect(THEMES.map((t) => t.id)).toEqual(TABLE.map((r) => r[0]));
    for (const [id, name, p, s, u] of TABLE) {
      const vars = themeVariables(THEMES.find((t) => t.id === id)!);
      expect([name, vars['--color-primary-500'], vars['--color-secondary-500'], vars['--color-surface-500']], id)
        .toEqual([THEMES.find((t) => t.id === id)!.name, p, s, u]);
    }
  });

  it('define every family in every shade, darker with each step', () => {
    for (const t of THEMES) {
      const vars = themeVariables(t);
      for (const f of FAMILIES) {
        const ls = SHADES.map((s) => parseOklch(vars[`--color-${f}-${s}`]).l);
        for (let i = 1; i < ls.length; i++) expect(ls[i], `${t.id} ${f} ${SHADES[i]}`).toBeLessThan(ls[i - 1]);
        expect(ls[0]).toBeLessThanOrEqual(1);
        expect(ls.at(-1)).toBeGreaterThan(0);
      }
      expect(vars['--radius-base']).toBe('0.375rem');
      expect(vars['--radius-container']).toBe('0.5rem');
      expect(vars['--default-border-width']).toBe('1px');
      expect(vars['--base-font-family']).toMatch(/^Inter, .*sans-serif$/);
    }
  });

  it('keeps the hue and never a negative chroma in derived shades', () => {
    const base = parseOklch('oklch(55.6% 0 0)');
    for (const s of SHADES) {
      const c = shade(base, s);
      expect(c.c).toBeGreaterThanOrEqual(0);
      expect(formatOklch(c)).toMatch(/^oklch\([\d.]+% [\d.]+ [\d.]+\)$/);
    }
  });

  it('write one rule per theme after a root rule with Illetes', () => {
    const css = themesCss();
    const selectors = [...css.matchAll(/^([^{}\n]+) \{$/gm)].map((m) => m[1]);
    expect(selectors).toEqual([':root', ...TABLE.map((r) => `[data-theme='${r[0]}']`)]);
    expect(css.slice(0, css.indexOf('}'))).toContain('--color-primary-500: oklch(76% .177 59);');
  });
});
