import { useT } from '../i18n';
import { MakerLink } from './MakerLink';
import { UpdateButton } from './UpdateButton';
import { useAppVersion } from './useAppVersion';

export function BottomBar() {
  const t = useT();
  const version = useAppVersion();
  return (
    <footer class="bottombar">
      <div class="bottombar-left">
        <UpdateButton />
      </div>
      <div class="bottombar-right">
        <span class="product-name">Sonavel Survane</span>
        <MakerLink class="maker-link" title={t('footer.makerLink')} />
        <span class="version" title={version ? t('footer.version', { version }) : undefined}>
          {version}
        </span>
      </div>
    </footer>
  );
}
