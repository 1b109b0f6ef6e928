import { deliver, setTransport } from '../src/bridge';
import { createStandin, type StandinOptions } from '../src/testing/standin';

/** The stand-in core as the bridge's transport; its events reach the page's listeners. */
export function useStandin(opts: StandinOptions = {}) {
  const standin = createStandin(opts, (name, payload) => deliver(name, JSON.parse(JSON.stringify(payload))));
  setTransport({ post: (m) => standin.handle(m) });
  return standin;
}

export const cmds = (s: { calls: { cmd: string }[] }) => s.calls.map((c) => c.cmd);
export const flush = () => new Promise((r) => setTimeout(r, 0));
