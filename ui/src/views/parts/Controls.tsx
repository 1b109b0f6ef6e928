// Small controls the list tabs share: the interface dropdown, the text
// filter with its favourites star, the filter tabs and the sort toggle.
import { nics } from '../../data';
import { useT, type TextKey } from '../../i18n';
import { useStore } from '../../store';
import { fullTitle, shownText } from '../nettext';
import type { SortMode } from '../streamlist';

export function NicSelect({ value, onChange }: { value: string; onChange: (nic: string) => void }) {
  const t = useT();
  const list = useStore(nics);
  return (
    <select class="nic-select" aria-label={t('views.interface')} value={value} onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value)}>
      <option value="">{t('views.allInterfaces')}</option>
      {list.map((n) => (
        <option key={n.name} value={n.name}>{`${n.name} (${n.ip})`}</option>
      ))}
    </select>
  );
}

export function FilterBox(props: {
  placeholder: string;
  value: string;
  onInput: (v: string) => void;
  favouritesOnly?: boolean;
  onFavourites?: () => void;
}) {
  const t = useT();
  return (
    <div class="filter-box">
      <input
        type="search"
        class="filter-input"
        placeholder={props.placeholder}
        aria-label={props.placeholder}
        value={props.value}
        onInput={(e) => props.onInput((e.currentTarget as HTMLInputElement).value)}
      />
      {props.onFavourites && (
        <button
          type="button"
          class={props.favouritesOnly ? 'star-switch on' : 'star-switch'}
          aria-pressed={!!props.favouritesOnly}
          title={t('views.favouritesOnly')}
          onClick={props.onFavourites}
        >
          {props.favouritesOnly ? '★' : '☆'}
        </button>
      )}
    </div>
  );
}

export function FilterTabs<G extends string>(props: {
  tabs: readonly { id: G; label: string; count?: number }[];
  value: G;
  onChange: (g: G) => void;
}) {
  return (
    <div class="filter-tabs" role="tablist">
      {props.tabs.map((tab) => (
        <button
          key={tab.id}
          type="button"
          role="tab"
          data-group={tab.id}
          aria-selected={tab.id === props.value}
          class={tab.id === props.value ? 'filter-tab active' : 'filter-tab'}
          onClick={() => props.onChange(tab.id)}
        >
          <span>{tab.label}</span>
          {tab.count !== undefined && <span class="badge count">{tab.count}</span>}
        </button>
      ))}
    </div>
  );
}

const SORT_LABEL: Record<SortMode, TextKey> = { name: 'views.sort.name', ip: 'views.sort.ip', stream: 'views.sort.stream' };
const NEXT: Record<SortMode, SortMode> = { name: 'ip', ip: 'stream', stream: 'name' };

export function SortToggle({ mode, onChange }: { mode: SortMode; onChange: (m: SortMode) => void }) {
  const t = useT();
  return (
    <button type="button" class="btn sort-toggle" data-mode={mode} title={t('views.sort.title')} onClick={() => onChange(NEXT[mode])}>
      {t(SORT_LABEL[mode])} ⇅
    </button>
  );
}

export function Star({ on, onToggle }: { on: boolean; onToggle: () => void }) {
  const t = useT();
  return (
    <button
      type="button"
      class={on ? 'star on' : 'star'}
      aria-pressed={on}
      title={t(on ? 'views.unstar' : 'views.star')}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
      onDblClick={(e) => e.stopPropagation()}
    >
      {on ? '★' : '☆'}
    </button>
  );
}

/**
 * A text from the network, drawn as text: isolated from its neighbours,
 * without bidirectional controls, a long one cut. With `titled` its title is
 * always the whole text (a list row's name may be cut by the row's width).
 */
export function NetText({ text, class: cls, titled, tag = 'span' }: {
  text: string; class?: string; titled?: boolean; tag?: 'span' | 'h2' | 'td' | 'dt' | 'dd';
}) {
  const Tag = tag;
  const title = titled ? fullTitle(text) ?? text : fullTitle(text);
  return <Tag class={cls ? `${cls} net` : 'net'} title={title || undefined}>{shownText(text)}</Tag>;
}

/** Label-value rows of a details panel; labels and values may be network texts, drawn as text and selectable. */
export function DetailRows({ rows }: { rows: readonly (readonly [string, string])[] }) {
  return (
    <dl class="detail-rows">
      {rows.map(([label, value], i) => (
        <div class="detail-row" key={`${i}:${label}`}>
          <NetText tag="dt" text={label} />
          <NetText tag="dd" class="selectable" text={value} />
        </div>
      ))}
    </dl>
  );
}

export const PROTOCOL_BADGE: Record<string, string> = {
  aes67: 'AES67', ravenna: 'RAVENNA', livewire: 'Livewire', dante: 'Dante',
};
