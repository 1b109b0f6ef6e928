import { useT } from '../i18n';
import { dismiss, notices } from '../notices';
import { useStore } from '../store';

export function Notices() {
  const t = useT();
  const list = useStore(notices);
  return (
    <div class="notices" aria-live="polite">
      {list.map((n) => (
        <div key={n.id} class={`notice ${n.kind}`} role={n.kind === 'error' ? 'alert' : 'status'}>
          <div class="notice-body">
            <div class="notice-title">{t(n.title, n.params)}</div>
            {n.text && <div class="notice-text selectable">{n.text}</div>}
          </div>
          <button type="button" class="btn icon notice-close" aria-label={t('notice.dismiss')} onClick={() => dismiss(n.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
