import { deliver, setTransport } from '../src/bridge';
import type { StreamInfo } from '../src/records';
import { createStandin, type StandinOptions } from '../src/testing/standin';

/** The stand-in core as the bridge's transport; its events reach the page's listeners. */
export function useStandin(opts: StandinOptions = {}) {
  const standin = createStandin(opts, (name, payload) => deliver(name, JSON.parse(JSON.stringify(payload))));
  setTransport({ post: (m) => standin.handle(m) });
  return standin;
}

export const cmds = (s: { calls: { cmd: string }[] }) => s.calls.map((c) => c.cmd);
export const flush = () => new Promise((r) => setTimeout(r, 0));

/** A whole stream record: two-channel AES67 on eth0, named after its identifier, with `p` laid over it. */
export function streamRecord(p: Partial<StreamInfo> & Pick<StreamInfo, 'id'>): StreamInfo {
  return {
    protocol: 'aes67', name: p.id, source: '', destination: '', port: 5004, nic: 'eth0', channels: 2, sampleRate: 48000,
    codec: 'L24', lastSeenMs: 0, sdp: '', detail: [], redundant: false, legs: [], txChannels: [], rxChannels: 0,
    rxChannelList: [], ...p,
  };
}
