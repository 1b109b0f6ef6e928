import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { useT } from '../i18n';
import { MAKER_URL, openUrl } from '../links';
import { notify } from '../notices';
import { UpdateButton } from './UpdateButton';

export function BottomBar() {
  const t = useT();
  const [version, setVersion] = useState('');
  useEffect(() => {
    invoke('app_version').then(
      (v) => setVersion(typeof v === 'string' ? v : ''),
      (e) => notify('error', 'notice.version', errorText(e)),
    );
  }, []);
  return (
    <footer class="bottombar">
      <div class="bottombar-left">
        <UpdateButton />
      </div>
      <div class="bottombar-right">
        <span class="product-name">Sonavel Survane</span>
        <a
          class="maker-link"
          href={MAKER_URL}
          title={t('footer.makerLink')}
          onClick={(ev) => {
            ev.preventDefault();
            ev.stopPropagation();
            void openUrl(MAKER_URL);
          }}
        >
          Tarvik
        </a>
        <span class="version" title={version ? t('footer.version', { version }) : undefined}>
          {version}
        </span>
      </div>
    </footer>
  );
}
