import { useT } from '../i18n';

export function ClocksView() {
  const t = useT();
  return (
    <section class="view view-clocks">
      <p class="empty">{t('view.clocks.empty')}</p>
    </section>
  );
}
