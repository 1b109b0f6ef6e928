// The player: the armed stream and its channel pair, the output device and
// the running monitor.
import { errorText, invoke } from '../bridge';
import * as data from '../data';
import { notify } from '../notices';
import type { StreamInfo } from '../records';
import { settings } from '../settings';
import { Store } from '../store';
// The path position is a remembered choice and is saved with the other keys of the settings document.
import { CHOICE_KEYS, pathChoice, saveChoice } from './choices';
import { resolvedMulticast } from './routing';

export interface PlayerState {
  /** The armed stream. */
  streamId: string | null;
  left: number;
  right: number;
  /** The chosen output device; null follows the system default. */
  device: string | null;
  /** The stream being monitored, null when stopped. */
  playing: string | null;
  /** The channels the running monitor plays. */
  playingLeft: number;
  playingRight: number;
  /** When the current monitor (or its loudness) started, for the elapsed time. */
  startedAt: number;
  /** Bumped whenever a new stream starts, so the history restarts. */
  generation: number;
}

export const player = new Store<PlayerState>({
  streamId: null, left: 0, right: 1, device: null, playing: null, playingLeft: 0, playingRight: 1, startedAt: 0, generation: 0,
});

/** Monitorable: a multicast destination with a port (a unicast Dante flow is not). */
export const monitorable = (s: StreamInfo | undefined): s is StreamInfo => !!s && resolvedMulticast(s);

export const findStream = (id: string | null) => (id === null ? undefined : data.streams.get().find((s) => s.id === id));

/** Arms the player for a stream (and channel pair); keeps the channels when the stream stays. */
export function arm(streamId: string, left?: number, right?: number): void {
  const p = player.get();
  const same = p.streamId === streamId;
  const s = findStream(streamId);
  const channels = Math.max(1, s?.channels ?? 2);
  const l = left ?? (same ? p.left : 0);
  const r = right ?? (same ? p.right : Math.min(1, channels - 1));
  player.set({ ...p, streamId, left: Math.min(l, channels - 1), right: Math.min(r, channels - 1) });
}

/** The leg to ask for: the remembered position while the stream has two legs, else none. */
export function legFor(s: StreamInfo, position: number): number | null {
  return s.legs.length >= 2 ? Math.min(position, s.legs.length - 1) : null;
}

let starting = 0;

/** Starts (or restarts) the monitor for the armed stream with the player's current choices. */
export function play(): Promise<void> {
  const p = player.get();
  return start(p.streamId, p.left, p.right);
}

async function start(streamId: string | null, wantLeft: number, wantRight: number): Promise<void> {
  const p = player.get();
  const s = findStream(streamId);
  if (!monitorable(s)) return;
  const ticket = ++starting;
  const channels = Math.max(1, s.channels);
  const left = channels <= 2 ? 0 : Math.min(wantLeft, channels - 1);
  const right = channels <= 2 ? Math.min(1, channels - 1) : Math.min(wantRight, channels - 1);
  try {
    await invoke('start_monitor', {
      streamId: s.id, left, right, device: p.device ?? defaultDevice(), leg: legFor(s, pathChoice(settings.get())),
    });
  } catch (e) {
    notify('error', 'notice.monitorStart', errorText(e));
    return;
  }
  if (ticket !== starting) return;
  const now = player.get();
  const newStream = now.playing !== s.id;
  player.set({
    ...now, playing: s.id, playingLeft: left, playingRight: right, startedAt: newStream ? Date.now() : now.startedAt,
    generation: newStream ? now.generation + 1 : now.generation,
  });
}

/**
 * After a change of output device or path, restarts the stream that plays
 * (which need not be the one selected) with the channels it plays. After a
 * change of channels, plays the selected stream with them: the selectors
 * shown are the selected stream's, so they never move another stream.
 */
function restart(newChannels: boolean): void {
  const p = player.get();
  if (p.playing === null) return;
  if (newChannels) void start(p.streamId, p.left, p.right);
  else void start(p.playing, p.playingLeft, p.playingRight);
}

export async function stop(): Promise<void> {
  starting++;
  try {
    await invoke('stop_monitor');
  } catch (e) {
    notify('error', 'notice.monitorStart', errorText(e));
  }
  player.set({ ...player.get(), playing: null });
}

/** Arms and plays in one step (double-click). */
export function armAndPlay(streamId: string, left?: number, right?: number): Promise<void> {
  arm(streamId, left, right);
  return play();
}

/** Changes a choice; while a stream plays the monitor restarts at once with it. */
export function changePlayer(changes: Partial<Pick<PlayerState, 'left' | 'right' | 'device'>>): void {
  player.set({ ...player.get(), ...changes });
  restart('left' in changes || 'right' in changes);
}

export function changePath(position: number): void {
  saveChoice(CHOICE_KEYS.pathPosition, position === 1 ? 1 : 0);
  restart(false);
}

export async function resetLoudness(): Promise<void> {
  try {
    await invoke('reset_loudness');
  } catch (e) {
    notify('error', 'notice.monitorStart', errorText(e));
    return;
  }
  player.set({ ...player.get(), startedAt: Date.now() });
}

export const outputDevices = new Store<{ name: string; default: boolean }[]>([]);
/** True once the core has answered the device list (empty or not). */
export const outputDevicesKnown = new Store<boolean>(false);
let devicesRead: Promise<void> | null = null;
export function loadOutputDevices(): Promise<void> {
  devicesRead ??= invoke('list_output_devices').then(
    (list) => {
      outputDevices.set(Array.isArray(list) ? list : []);
      outputDevicesKnown.set(true);
    },
    (e) => {
      devicesRead = null;
      notify('error', 'notice.list', errorText(e));
    },
  );
  return devicesRead!;
}

/** The name of the system default output device, null when none is marked. */
export function defaultDevice(): string | null {
  return outputDevices.get().find((d) => d.default)?.name ?? null;
}
