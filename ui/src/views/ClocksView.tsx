import { clocks } from '../data';
import { useT } from '../i18n';
import { useStore } from '../store';

export function ClocksView() {
  const t = useT();
  const list = useStore(clocks);
  return (
    <section class="view view-clocks">
      {list.length === 0 ? (
        <p class="empty">{t('view.clocks.empty')}</p>
      ) : (
        <ul class="plain-list">
          {list.map((c) => (
            <li key={c.id}>
              <span class="name selectable">{c.name}</span>
              <span class="address selectable">{c.source}</span>
              <span class="muted">{c.protocol}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
