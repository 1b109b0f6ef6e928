// Theme and dark/light mode: root attributes `data-theme` and `data-mode`,
// remembered in browser storage ("avb.theme", "avb.mode"). The pre-paint
// script in index.html applies the stored values before the first paint.
import { Store } from '../store';
import { DEFAULT_THEME, themeById } from './palette';

export const THEME_KEY = 'avb.theme';
export const MODE_KEY = 'avb.mode';
export type Mode = 'dark' | 'light';

const root = () => document.documentElement;

function readTheme(): string {
  const id = root().getAttribute('data-theme');
  return themeById(id) ? (id as string) : DEFAULT_THEME;
}

function readMode(): Mode {
  return root().getAttribute('data-mode') === 'light' ? 'light' : 'dark';
}

export const theme = new Store<string>(DEFAULT_THEME);
export const mode = new Store<Mode>('dark');

function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage unavailable: the choice lasts for this session only.
  }
}

/** Takes over what the pre-paint script set; an unknown stored theme shows Illetes. */
export function initThemeAndMode(): void {
  const id = readTheme();
  root().setAttribute('data-theme', id);
  root().setAttribute('data-mode', readMode());
  theme.set(id);
  mode.set(readMode());
}

export function setTheme(id: string): void {
  if (!themeById(id)) return;
  root().setAttribute('data-theme', id);
  theme.set(id);
  store(THEME_KEY, id);
}

export function setMode(m: Mode): void {
  root().setAttribute('data-mode', m);
  mode.set(m);
  store(MODE_KEY, m);
}
