import type { JSX } from 'preact';
import { useEffect } from 'preact/hooks';
import { useT, type TextKey } from '../i18n';
import { language } from '../i18n';
import { useStore } from '../store';
import { AboutDrawer } from './AboutDrawer';
import { ConfigurationDrawer } from './ConfigurationDrawer';
import { CreditsDrawer } from './CreditsDrawer';
import { closeDrawer, openDrawerId, type DrawerId } from './drawers';
import { EulaDrawer } from './EulaDrawer';
import { FeedbackDrawer } from './FeedbackDrawer';
import { NewsDrawer } from './NewsDrawer';
import { PageFrame } from './PageFrame';
import { faqPage, HISTORY_PAGE, manualPage } from './pages';
import './drawers.css';

const TITLES: Record<DrawerId, TextKey> = {
  about: 'menu.about',
  news: 'menu.news',
  manual: 'menu.manual',
  faq: 'menu.faq',
  feedback: 'menu.feedback',
  configuration: 'menu.configuration',
  credits: 'about.credits',
  eula: 'about.eula',
  history: 'about.history',
};

function ManualDrawer() {
  const lang = useStore(language);
  const t = useT();
  return <PageFrame src={manualPage(lang)} title={t('menu.manual')} />;
}

function FaqDrawer() {
  const lang = useStore(language);
  const t = useT();
  return <PageFrame src={faqPage(lang)} title={t('menu.faq')} />;
}

function HistoryDrawer() {
  const t = useT();
  return <PageFrame src={HISTORY_PAGE} title={t('about.history')} />;
}

const BODIES: Record<DrawerId, () => JSX.Element> = {
  about: AboutDrawer,
  news: NewsDrawer,
  manual: ManualDrawer,
  faq: FaqDrawer,
  feedback: FeedbackDrawer,
  configuration: ConfigurationDrawer,
  credits: CreditsDrawer,
  eula: EulaDrawer,
  history: HistoryDrawer,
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
  const Body = BODIES[id];
  const page = id === 'manual' || id === 'faq' || id === 'history';
  return (
    <aside class="drawer" data-drawer={id} role="dialog" aria-label={t(TITLES[id])}>
      <header class="drawer-head">
        <h2>{t(TITLES[id])}</h2>
        <button type="button" class="btn icon drawer-close" aria-label={t('drawer.close')} title={t('drawer.close')} onClick={closeDrawer}>
          ×
        </button>
      </header>
      <div class={page ? 'drawer-body drawer-body-page' : 'drawer-body'} key={id}>
        <Body />
      </div>
    </aside>
  );
}
