import { useRef, useState } from 'preact/hooks';
import { useT, type TextKey } from '../i18n';
import { openDrawer, type DrawerId } from '../drawers/drawers';
import { Tip } from './Tip';
import { useOutsideClose } from './useOutsideClose';

export const MENU_ITEMS: readonly { id: DrawerId; label: TextKey }[] = [
  { id: 'about', label: 'menu.about' },
  { id: 'news', label: 'menu.news' },
  { id: 'manual', label: 'menu.manual' },
  { id: 'faq', label: 'menu.faq' },
  { id: 'feedback', label: 'menu.feedback' },
  { id: 'configuration', label: 'menu.configuration' },
];

export function MenuButton() {
  const t = useT();
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useOutsideClose(box, open, () => setOpen(false));
  return (
    <div class="popover-anchor" ref={box}>
      <button
        type="button"
        class="btn icon menu-button has-tip"
        aria-label={t('menu.open')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        ⋮
        <Tip text={t('menu.open')} />
      </button>
      {open && (
        <ul class="popover menu-list" role="menu">
          {MENU_ITEMS.map((item) => (
            <li key={item.id}>
              <button
                type="button"
                role="menuitem"
                class="item"
                data-drawer={item.id}
                onClick={() => {
                  setOpen(false);
                  openDrawer(item.id);
                }}
              >
                {t(item.label)}
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
