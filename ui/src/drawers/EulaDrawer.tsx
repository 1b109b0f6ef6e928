import { useT, type TextKey } from '../i18n';

const PARAGRAPHS: readonly TextKey[] = ['eula.p1', 'eula.p2', 'eula.p3', 'eula.p4', 'eula.p5', 'eula.p6'];

/** The end-user licence agreement in the interface language. */
export function EulaDrawer() {
  const t = useT();
  return (
    <div class="eula">
      {PARAGRAPHS.map((k) => <p key={k}>{t(k)}</p>)}
    </div>
  );
}
