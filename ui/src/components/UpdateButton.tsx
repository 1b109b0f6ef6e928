import { useT } from '../i18n';
import { useStore } from '../store';
import { clickUpdate, update } from '../update';

export function UpdateButton() {
  const t = useT();
  const { phase, status } = useStore(update);
  if (phase === 'checking' || phase === 'downloading') {
    return (
      <span class="update-busy" role="status" data-phase={phase}>
        <span class="spinner" aria-hidden="true" />
        {t(phase === 'checking' ? 'update.checking' : 'update.downloading')}
      </span>
    );
  }
  const available = phase === 'available';
  return (
    <button
      type="button"
      class={available ? 'btn update-button available' : 'btn update-button current'}
      data-phase={phase}
      title={available && status ? t('update.availableTitle', { latest: status.latest, current: status.current }) : undefined}
      onClick={() => void clickUpdate()}
    >
      {t(available ? 'update.available' : 'update.check')}
    </button>
  );
}
