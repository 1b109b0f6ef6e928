// Interface texts in seven languages. English is the reference: its keys type
// every lookup, and a key missing from another language falls back to it.
import en from './locales/en.json';
import de from './locales/de.json';
import es from './locales/es.json';
import fr from './locales/fr.json';
import it from './locales/it.json';
import nl from './locales/nl.json';
import pt from './locales/pt.json';
import { Store, useStore } from '../store';

export type TextKey = keyof typeof en;
export type Lang = 'en' | 'de' | 'es' | 'fr' | 'it' | 'nl' | 'pt';
type Texts = Partial<Record<TextKey, string>>;

export const LANGUAGES: readonly { code: Lang; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'fr', name: 'Français' },
  { code: 'it', name: 'Italiano' },
  { code: 'nl', name: 'Nederlands' },
  { code: 'pt', name: 'Português' },
];

export const LOCALES: Record<Lang, Texts> = { en, de, es, fr, it, nl, pt };

export function isLang(x: unknown): x is Lang {
  return typeof x === 'string' && Object.prototype.hasOwnProperty.call(LOCALES, x);
}

/** The language of the system when it is one of ours, else English. */
export function systemLang(languages: readonly string[] = navigator.languages ?? [navigator.language]): Lang {
  for (const l of languages) {
    const code = String(l).toLowerCase().split(/[-_]/)[0];
    if (isLang(code)) return code;
  }
  return 'en';
}

export const language = new Store<Lang>('en');

/** Switches every text at once and sets the root's lang attribute. */
export function setLanguage(lang: Lang): void {
  language.set(lang);
  document.documentElement.lang = lang;
}

/** The text of `key` in `lang` with {name} placeholders filled. */
export function translate(lang: Lang, key: TextKey, params?: Record<string, string | number>): string {
  const text = LOCALES[lang][key] ?? en[key] ?? key;
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

export function t(key: TextKey, params?: Record<string, string | number>): string {
  return translate(language.get(), key, params);
}

/** The translation function of the current language; re-renders on a switch. */
export function useT(): (key: TextKey, params?: Record<string, string | number>) => string {
  const lang = useStore(language);
  return (key, params) => translate(lang, key, params);
}
