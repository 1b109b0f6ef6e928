import { useT } from '../i18n';
import { useStore } from '../store';
import { mode, setMode } from '../theme/mode';
import { Tip } from './Tip';

export function ModeToggle() {
  const t = useT();
  const m = useStore(mode);
  const label = m === 'dark' ? t('mode.toLight') : t('mode.toDark');
  return (
    <button
      type="button"
      class="btn icon mode-toggle has-tip"
      aria-label={label}
      data-mode-now={m}
      onClick={() => setMode(m === 'dark' ? 'light' : 'dark')}
    >
      {m === 'dark' ? (
        <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
          <circle cx="12" cy="12" r="4.5" fill="currentColor" />
          <g stroke="currentColor" stroke-width="2" stroke-linecap="round">
            <path d="M12 2v2.5M12 19.5V22M2 12h2.5M19.5 12H22M4.9 4.9l1.8 1.8M17.3 17.3l1.8 1.8M4.9 19.1l1.8-1.8M17.3 6.7l1.8-1.8" />
          </g>
        </svg>
      ) : (
        <svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true">
          <path d="M20 14.5A8.5 8.5 0 0 1 9.5 4a8.5 8.5 0 1 0 10.5 10.5z" fill="currentColor" />
        </svg>
      )}
      <Tip text={label} />
    </button>
  );
}
