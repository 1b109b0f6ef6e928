import { isLang, language, LANGUAGES, setLanguage, useT } from '../i18n';
import { LANGUAGE_KEY, updateSettings } from '../settings';
import { useStore } from '../store';

export function LanguageSelect() {
  const t = useT();
  const lang = useStore(language);
  return (
    <select
      class="btn language-select"
      title={t('language.label')}
      aria-label={t('language.label')}
      value={lang}
      onChange={(ev) => {
        const next = (ev.currentTarget as HTMLSelectElement).value;
        if (!isLang(next) || next === lang) return;
        setLanguage(next);
        void updateSettings({ [LANGUAGE_KEY]: next });
      }}
    >
      {LANGUAGES.map((l) => (
        <option key={l.code} value={l.code}>
          {l.code.toUpperCase()} · {l.name}
        </option>
      ))}
    </select>
  );
}
