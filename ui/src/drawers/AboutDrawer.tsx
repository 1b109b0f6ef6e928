import { MakerLink } from '../components/MakerLink';
import { useAppVersion } from '../components/useAppVersion';
import { useT, type TextKey } from '../i18n';
import { openDrawer } from './drawers';

const FEATURES: readonly TextKey[] = ['about.feature.streams', 'about.feature.clocks', 'about.feature.devices', 'about.feature.monitor'];

export function AboutDrawer() {
  const t = useT();
  const version = useAppVersion();
  return (
    <div class="about">
      <p class="about-product">Sonavel Survane</p>
      <p>
        {t('about.version')}{' '}
        <a href="#history" class="about-version" title={t('about.history')} onClick={(ev) => { ev.preventDefault(); openDrawer('history'); }}>
          {version}
        </a>
      </p>
      <h3>{t('about.features')}</h3>
      <ul class="about-features">
        {FEATURES.map((k) => <li key={k}>{t(k)}</li>)}
      </ul>
      <img class="about-badge" src="./livewire-partner.png" alt={t('about.partner')} draggable={false} />
      <p>
        {t('about.madeBy')}{' '}
        <MakerLink class="about-maker" />
      </p>
      <div class="drawer-actions">
        <button type="button" class="btn about-credits" onClick={() => openDrawer('credits')}>{t('about.credits')}</button>
        <button type="button" class="btn about-eula" onClick={() => openDrawer('eula')}>{t('about.eula')}</button>
      </div>
    </div>
  );
}
