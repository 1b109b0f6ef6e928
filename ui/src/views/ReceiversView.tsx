import { useT } from '../i18n';

export function ReceiversView() {
  const t = useT();
  return (
    <section class="view view-receivers">
      <p class="empty">{t('view.receivers.empty')}</p>
    </section>
  );
}
