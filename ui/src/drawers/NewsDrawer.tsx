import { useEffect, useState } from 'preact/hooks';
import { useT } from '../i18n';
import { openUrl } from '../links';
import { fetchNews, type NewsResult } from './news';

export function NewsDrawer() {
  const t = useT();
  const [result, setResult] = useState<NewsResult | null>(null);
  useEffect(() => {
    let live = true;
    void fetchNews().then((r) => live && setResult(r));
    return () => {
      live = false;
    };
  }, []);
  if (!result) return <p class="news-loading">{t('news.loading')}</p>;
  if (result.kind === 'offline') return <p class="news-offline">{t('news.offline')}</p>;
  if (result.kind === 'invalid') return <p class="news-invalid">{t('news.invalid')}</p>;
  if (result.items.length === 0) return <p class="news-empty">{t('news.empty')}</p>;
  return (
    <ul class="news-list">
      {result.items.map((item, i) => (
        <li key={i} class="news-item">
          {item.date && <div class="news-date">{item.date}</div>}
          <h3 class="news-title">{item.title}</h3>
          {item.text && <p class="news-text">{item.text}</p>}
          {item.url && (
            <a
              class="news-link"
              href={item.url}
              onClick={(ev) => {
                ev.preventDefault();
                ev.stopPropagation();
                void openUrl(item.url);
              }}
            >
              {t('news.more')}
            </a>
          )}
        </li>
      ))}
    </ul>
  );
}
