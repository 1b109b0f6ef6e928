/*
 * The page's only way to the core.
 *
 * Commands: the shell's bridge script, added to the page before it loads,
 * defines
 *     window.__survane_invoke({cmd: string, args: object})
 * which returns a Promise that resolves with the command's result as a
 * JavaScript value (the core's JSON result; null for commands without one)
 * or rejects with the error text. The stand-in core of the page's tests
 * serves the same message through
 *     window.webkit.messageHandlers.survane.postMessage(message)
 * which is used when the shell's function is absent.
 *
 * Events: the same script keeps a request open on the shell for the next
 * event and calls the global function
 *     window.__survane_event(name, payload)
 * with each, the payload being the event's JSON value.
 *
 * Views import invoke/listen from here and nothing else talks to the core;
 * tests replace the transport with setTransport.
 */
import type {
  AudioDevice, ClockInfo, DanteActiveRoute, DanteRxDevice, DeviceInfo, FavouriteSets,
  FeedbackPayload, IfaceInfo, LevelMsg, ListenerError, Protocol, StreamInfo, UpdateStatus,
} from './records';

export const HANDLER_NAME = 'survane';
export const EVENT_FUNCTION = '__survane_event';

type None = Record<string, never>;

/** Every command of the core with its arguments (camelCase keys) and result. */
export interface Commands {
  open_url: { args: { url: string }; result: null };
  list_nics: { args: None; result: IfaceInfo[] };
  probe_url: { args: { url: string }; result: boolean };
  run_update: { args: { url: string; sha256: string }; result: null };
  app_version: { args: None; result: string };
  check_update: { args: None; result: UpdateStatus };
  list_clocks: { args: None; result: ClockInfo[] };
  list_streams: { args: { protocol: Protocol }; result: StreamInfo[] };
  list_devices: { args: None; result: DeviceInfo[] };
  start_monitor: {
    args: { streamId: string; left: number; right: number; device: string | null; leg: number | null };
    result: null;
  };
  stop_monitor: { args: None; result: null };
  reset_loudness: { args: None; result: null };
  list_output_devices: { args: None; result: AudioDevice[] };
  load_settings: { args: None; result: unknown };
  save_settings: { args: { settings: unknown }; result: null };
  load_favourites: { args: None; result: FavouriteSets };
  save_favourites: { args: { favourites: FavouriteSets }; result: null };
  send_feedback: { args: { payload: FeedbackPayload }; result: null };
  mdns_available: { args: None; result: boolean };
  probe_local_network: { args: None; result: null };
  show_main_window: { args: None; result: null };
  start_ip_discovery: { args: { interfaces: string[] }; result: null };
  stop_ip_discovery: { args: None; result: null };
  set_reannounce_timeout: { args: { secs: number }; result: null };
  livewire_route: {
    args: { deviceIp: string; rxPort: number; streamIp: string; streamPort: number };
    result: null;
  };
  list_dante_receivers: { args: None; result: DanteRxDevice[] };
  list_dante_active_routes: { args: { deviceIp: string; nicIp: string }; result: DanteActiveRoute[] };
  dante_subscribe: {
    args: { deviceIp: string; rxChannel: number; txDevice: string; txChannel: string; nicIp: string };
    result: null;
  };
  dante_unsubscribe: { args: { deviceIp: string; rxChannel: number; nicIp: string }; result: null };
  dante_subscribe_foreign: {
    args: {
      deviceIp: string; rxChannel: number; sourceIp: string; multicastIp: string; port: number; nicIp: string;
    };
    result: null;
  };
  start_clock_discovery: { args: { interfaces: string[] }; result: null };
  stop_clock_discovery: { args: None; result: null };
  start_device_discovery: { args: { interfaces: string[] }; result: null };
  stop_device_discovery: { args: None; result: null };
}

/** The events with their payloads (always the complete current value). */
export interface Events {
  'ip:streams': StreamInfo[];
  'ip:duplicates': string[];
  clocks: ClockInfo[];
  /** The clock listeners refused their sockets now (a PTP port without the privilege for it). */
  'clocks:errors': ListenerError[];
  devices: DeviceInfo[];
  'monitor:levels': LevelMsg;
  'monitor:error': string;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;

/** A rejected command; `message` is the core's error text unchanged. */
export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, message: string) {
    super(message);
    this.name = 'CommandError';
    this.command = command;
  }
}

/** How commands reach the core. Resolves with the result or rejects. */
export interface Transport {
  post(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

interface WebkitHandlers {
  __survane_invoke?: (m: unknown) => unknown;
  webkit?: { messageHandlers?: Record<string, { postMessage(m: unknown): unknown } | undefined> };
}

const webkitTransport: Transport = {
  post(message) {
    const w = window as unknown as WebkitHandlers;
    if (typeof w.__survane_invoke === 'function') return Promise.resolve(w.__survane_invoke(message));
    const handler = w.webkit?.messageHandlers?.[HANDLER_NAME];
    if (!handler) return Promise.reject(new Error('the core is not connected'));
    return Promise.resolve(handler.postMessage(message));
  },
};

let transport: Transport = webkitTransport;

/** Replaces the transport (tests and stand-ins); null restores the shell's. */
export function setTransport(t: Transport | null): void {
  transport = t ?? webkitTransport;
}

/** The text of a rejection, whatever form the shell gave it. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (e && typeof e === 'object' && 'message' in e) return String((e as { message: unknown }).message);
  return String(e);
}

/** Runs a command in the core. Rejects with a CommandError carrying the core's text. */
export function invoke<K extends CommandName>(
  cmd: K,
  ...rest: Commands[K]['args'] extends None ? [] : [args: Commands[K]['args']]
): Promise<Commands[K]['result']> {
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  let pending: Promise<unknown>;
  try {
    pending = transport.post({ cmd, args });
  } catch (e) {
    pending = Promise.reject(e);
  }
  return pending.then(
    (v) => (v === undefined ? null : v) as Commands[K]['result'],
    (e) => {
      throw new CommandError(cmd, errorText(e));
    },
  );
}

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

/** Subscribes to an event; returns the function that unsubscribes. */
export function listen<K extends EventName>(event: K, handler: (payload: Events[K]) => void): () => void {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as Handler;
  set.add(h);
  return () => {
    handlers.get(event)?.delete(h);
  };
}

/** Delivers one event to every listener; a throwing listener does not stop the others. */
export function deliver(name: string, payload: unknown): void {
  const set = handlers.get(name);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload);
    } catch (e) {
      console.error(`listener of "${name}" failed:`, e);
    }
  }
}

/** Installs the global function that the shell calls for every event. */
export function installEventEntry(target: object = window): void {
  Object.defineProperty(target, EVENT_FUNCTION, {
    value: (name: unknown, payload: unknown) => {
      if (typeof name === 'string') deliver(name, payload);
    },
    configurable: true,
    writable: true,
  });
}

installEventEntry();
