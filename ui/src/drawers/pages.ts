// The static pages that the executable carries beside the page.
import type { Lang } from '../i18n';

/** Languages that have a manual and an FAQ page. */
export const PAGE_LANGS: readonly Lang[] = ['en', 'de', 'es', 'fr', 'it', 'nl', 'pt'];

const pageLang = (lang: string): string => ((PAGE_LANGS as readonly string[]).includes(lang) ? lang : 'en');

/** The manual of the interface language. */
export const manualPage = (lang: string) => `./user_manual_${pageLang(lang)}.html`;
/** The FAQ of the interface language, English when there is none. */
export const faqPage = (lang: string) => `./survane_faq_${pageLang(lang)}.html`;
export const HISTORY_PAGE = './history.html';
