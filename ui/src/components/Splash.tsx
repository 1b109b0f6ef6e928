import { useT } from '../i18n';
import { startupProgress } from '../startup';
import { useStore } from '../store';

/** Product name, tag line and progress while the start-up duties run. Never blocks a click. */
export function Splash() {
  const t = useT();
  const { done, total, finished } = useStore(startupProgress);
  return (
    <div class={finished ? 'splash gone' : 'splash'} aria-hidden={finished}>
      <div class="splash-card">
        <div class="splash-product">Sonavel Survane</div>
        <div class="splash-tagline">{t('app.tagline')}</div>
        <div class="splash-bar" role="progressbar" aria-valuemin={0} aria-valuemax={total} aria-valuenow={done}>
          <span style={{ width: `${Math.round((100 * done) / total)}%` }} />
        </div>
      </div>
    </div>
  );
}
