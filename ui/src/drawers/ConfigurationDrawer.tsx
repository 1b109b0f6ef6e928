import { errorText, invoke } from '../bridge';
import { useT, type TextKey } from '../i18n';
import { notify } from '../notices';
import {
  REANNOUNCE_KEY, REANNOUNCE_MAX, REANNOUNCE_MIN, reannounceMinutes, settings, updateSettings,
} from '../settings';
import { useStore } from '../store';
import { BAR_STYLES, type BarStyle } from '../views/meter';
import { barStyleChoice, CHOICE_KEYS, saveChoice } from '../views/choices';

const STYLE_LABELS: Record<BarStyle, TextKey> = {
  continuous: 'config.style.continuous',
  ladder: 'config.style.ladder',
  fullbar: 'config.style.fullbar',
};

let pending: Promise<void> = Promise.resolve();

/** Sends the timeout to the core at once, then saves it; changes run in their order. */
export function setReannounceMinutes(minutes: number): Promise<void> {
  const m = Math.min(REANNOUNCE_MAX, Math.max(REANNOUNCE_MIN, Math.round(minutes)));
  pending = pending.then(async () => {
    try {
      await invoke('set_reannounce_timeout', { secs: m * 60 });
    } catch (e) {
      notify('error', 'notice.reannounce', errorText(e));
    }
    await updateSettings({ [REANNOUNCE_KEY]: m });
  });
  return pending;
}

export function ConfigurationDrawer() {
  const t = useT();
  const doc = useStore(settings);
  const minutes = reannounceMinutes(doc);
  const style = barStyleChoice(doc);
  return (
    <div class="config">
      <section class="config-section">
        <h3>{t('config.discovery')}</h3>
        <label class="config-label" for="reannounce">{t('config.reannounce')}</label>
        <div class="config-slider">
          <input
            id="reannounce"
            type="range"
            min={REANNOUNCE_MIN}
            max={REANNOUNCE_MAX}
            step={1}
            value={minutes}
            onChange={(ev) => void setReannounceMinutes(Number((ev.target as HTMLInputElement).value))}
          />
          <output class="config-value" for="reannounce">{t('config.minutes', { n: minutes })}</output>
        </div>
        <p class="config-hint">{t('config.reannounceHint')}</p>
      </section>
      <section class="config-section">
        <h3>{t('config.meters')}</h3>
        <div class="config-label" id="barstyle">{t('config.barStyle')}</div>
        <div class="config-choices" role="radiogroup" aria-labelledby="barstyle">
          {BAR_STYLES.map((s) => (
            <label key={s} class="config-choice">
              <input
                type="radio"
                name="barstyle"
                value={s}
                checked={style === s}
                onChange={() => saveChoice(CHOICE_KEYS.barStyle, s)}
              />
              {t(STYLE_LABELS[s])}
            </label>
          ))}
        </div>
      </section>
    </div>
  );
}
