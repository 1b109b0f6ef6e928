import { useT } from '../i18n';

export function DevicesView() {
  const t = useT();
  return (
    <section class="view view-devices">
      <p class="empty">{t('view.devices.empty')}</p>
    </section>
  );
}
