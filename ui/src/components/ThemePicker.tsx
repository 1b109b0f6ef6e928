import { useRef, useState } from 'preact/hooks';
import { useT } from '../i18n';
import { useStore } from '../store';
import { formatOklch, THEMES, themeById } from '../theme/palette';
import { setTheme, theme } from '../theme/mode';
import { useOutsideClose } from './useOutsideClose';

export function ThemePicker() {
  const t = useT();
  const current = useStore(theme);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsideClose(box, open, () => setOpen(false));
  const active = themeById(current) ?? THEMES[0];
  return (
    <div class="popover-anchor" ref={box}>
      <button
        type="button"
        class="btn theme-picker"
        title={t('theme.label')}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        <span class="swatch" style={{ background: formatOklch(active.primary) }} />
        <span class="theme-name">{active.name}</span>
      </button>
      {open && (
        <ul class="popover theme-list" role="listbox" aria-label={t('theme.label')}>
          {THEMES.map((th) => (
            <li key={th.id}>
              <button
                type="button"
                role="option"
                aria-selected={th.id === current}
                data-theme-id={th.id}
                class={th.id === current ? 'item active' : 'item'}
                onClick={() => {
                  setTheme(th.id);
                  setOpen(false);
                }}
              >
                <span class="swatch" style={{ background: formatOklch(th.primary) }} />
                <span class="swatch small" style={{ background: formatOklch(th.secondary) }} />
                <span>{th.name}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
