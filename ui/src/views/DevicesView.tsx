import { devices } from '../data';
import { useT } from '../i18n';
import { useStore } from '../store';

export function DevicesView() {
  const t = useT();
  const list = useStore(devices);
  return (
    <section class="view view-devices">
      {list.length === 0 ? (
        <p class="empty">{t('view.devices.empty')}</p>
      ) : (
        <ul class="plain-list">
          {list.map((d) => (
            <li key={d.id}>
              <span class="name selectable">{d.name}</span>
              <span class="address selectable">{d.ip}</span>
              <span class="muted">{d.vendor}</span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
