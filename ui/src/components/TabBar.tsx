import { useT } from '../i18n';
import { useStore } from '../store';
import { activeTab, TABS } from '../views/tabs';

export function TabBar() {
  const t = useT();
  const current = useStore(activeTab);
  return (
    <nav class="tabbar" role="tablist" aria-label={t('tabs.label')}>
      {TABS.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          id={`tab-${tab.id}`}
          aria-selected={tab.id === current}
          class={tab.id === current ? 'tab active' : 'tab'}
          onClick={() => activeTab.set(tab.id)}
        >
          {t(tab.label)}
        </button>
      ))}
    </nav>
  );
}
