import credits from 'virtual:credits';
import { useT } from '../i18n';

/** The fonts and libraries that the page bundles and the executable links, with their licence texts. */
export function CreditsDrawer() {
  const t = useT();
  return (
    <div class="credits">
      <p>{t('credits.intro')}</p>
      {credits.map((c) => (
        <details key={c.name} class="credit">
          <summary>
            <strong>{c.name}</strong> <span class="credit-meta">{c.use} · {c.licence}</span>
          </summary>
          <pre class="licence-text selectable">{c.text}</pre>
        </details>
      ))}
    </div>
  );
}
