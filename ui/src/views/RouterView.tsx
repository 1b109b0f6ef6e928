import { useT } from '../i18n';

export function RouterView() {
  const t = useT();
  return (
    <section class="view view-router">
      <p class="empty">{t('view.router.empty')}</p>
    </section>
  );
}
