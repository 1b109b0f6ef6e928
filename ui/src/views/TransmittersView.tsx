import { useT } from '../i18n';

export function TransmittersView() {
  const t = useT();
  return (
    <section class="view view-transmitters">
      <p class="empty">{t('view.transmitters.empty')}</p>
    </section>
  );
}
