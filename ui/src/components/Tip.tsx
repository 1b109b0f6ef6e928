/**
 * A tooltip drawn by the page for a control at the window's right edge: it
 * opens below the control, ending at its right edge, so it stays inside the
 * window (the web view's own tooltip of a title may run off it). The control
 * carries the class "has-tip" and names itself with aria-label.
 */
export function Tip({ text }: { text: string }) {
  return <span class="tip" role="tooltip" aria-hidden="true">{text}</span>;
}
