import { useEffect } from 'preact/hooks';
import { useT, type TextKey } from '../i18n';
import { useStore } from '../store';
import { closeDrawer, openDrawerId, type DrawerId } from './drawers';

const TITLES: Record<DrawerId, TextKey> = {
  about: 'menu.about',
  news: 'menu.news',
  manual: 'menu.manual',
  faq: 'menu.faq',
  feedback: 'menu.feedback',
  configuration: 'menu.configuration',
};

/** The drawer over the content area; each drawer's content is its own component. */
export function DrawerHost() {
  const t = useT();
  const id = useStore(openDrawerId);
  useEffect(() => {
    if (!id) return;
    const onKey = (ev: KeyboardEvent) => {
      if (ev.key === 'Escape') closeDrawer();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [id]);
  if (!id) return null;
  return (
    <aside class="drawer" data-drawer={id} role="dialog" aria-label={t(TITLES[id])}>
      <header class="drawer-head">
        <h2>{t(TITLES[id])}</h2>
        <button type="button" class="btn icon drawer-close" aria-label={t('drawer.close')} title={t('drawer.close')} onClick={closeDrawer}>
          ×
        </button>
      </header>
      <div class="drawer-body" />
    </aside>
  );
}
