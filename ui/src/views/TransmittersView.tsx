import { streams } from '../data';
import { useT } from '../i18n';
import { useStore } from '../store';

export function TransmittersView() {
  const t = useT();
  const list = useStore(streams);
  return (
    <section class="view view-transmitters">
      {list.length === 0 ? (
        <p class="empty">{t('view.transmitters.empty')}</p>
      ) : (
        <ul class="plain-list">
          {list.map((s) => (
            <li key={s.id}>
              <span class="name selectable">{s.name}</span>
              <span class="address selectable">{`${s.destination}:${s.port}`}</span>
              <span class="muted">{s.codec}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
