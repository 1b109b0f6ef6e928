/** One of the carried static pages (manual, FAQ, history), scrolled inside the drawer. */
export function PageFrame({ src, title }: { src: string; title: string }) {
  // The key makes a language switch load the other page at once.
  return <iframe key={src} class="drawer-page" src={src} title={title} />;
}
