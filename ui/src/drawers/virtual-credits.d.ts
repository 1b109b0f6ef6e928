declare module 'virtual:credits' {
  /** A font or library that the page bundles or the executable links, with its licence text. */
  export interface Credit {
    name: string;
    use: string;
    licence: string;
    source: string;
    text: string;
  }
  const credits: Credit[];
  export default credits;
}
