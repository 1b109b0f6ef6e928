import { MAKER_URL, openUrl } from '../links';

/** The maker's name, a link that opens the maker's site in the operator's browser. */
export function MakerLink({ class: cls, title }: { class: string; title?: string }) {
  return (
    <a
      class={cls}
      href={MAKER_URL}
      title={title}
      onClick={(ev) => {
        // Stopped here, or the page-wide link handler would open the site a second time.
        ev.preventDefault();
        ev.stopPropagation();
        void openUrl(MAKER_URL);
      }}
    >
      Tarvik
    </a>
  );
}
