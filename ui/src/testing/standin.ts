// A stand-in core for page tests. It speaks the shell's protocol: it installs
// window.webkit.messageHandlers.survane (postMessage returns a Promise) and
// sends events through window.__survane_event, so the page runs unchanged.
// It answers every command with canned records and checks arguments the way
// the core's dispatcher does, so a page that sends a wrong key fails here.
import type { FavouriteSets, UpdateStatus } from '../records';
import * as canned from './records';

export interface StandinOptions {
  /** Commands to reject, with the error text. */
  reject?: Record<string, string>;
  /** The answer of check_update. */
  update?: Partial<UpdateStatus>;
  /** The stored settings document. */
  settings?: unknown;
  /** Delay of every answer, milliseconds. */
  delayMs?: number;
  /** Delays of single commands, milliseconds. */
  delays?: Record<string, number>;
  /** Interfaces list_nics gives. */
  nics?: typeof canned.NICS;
  /** A receive error that the monitor reports this long after start_monitor, milliseconds. */
  monitorError?: { text: string; afterMs: number };
  /** Stream records in place of the canned ones (events and list_streams). */
  streams?: typeof canned.STREAMS;
  /** Identifiers of "ip:duplicates" in place of the canned ones. */
  duplicates?: string[];
  /** The stored favourites. */
  favourites?: FavouriteSets;
  /** The monitor sends no integrated loudness (null) until this long after start_monitor, milliseconds. */
  integratedAfterMs?: number;
  /** Adds the views' extra records to the canned streams. */
  extras?: boolean;
  /** The answer of mdns_available. */
  mdns?: boolean;
  /** The answer of list_dante_receivers in place of the canned one. */
  danteReceivers?: typeof canned.DANTE_RECEIVERS;
  /** Clock records in place of the canned ones (the event and list_clocks). */
  clocks?: typeof canned.CLOCKS;
  /** The answer of list_output_devices in place of the canned one. */
  outputDevices?: typeof canned.OUTPUT_DEVICES;
  /** How long after livewire_route the routed destination arrives with "ip:streams", milliseconds. */
  livewireReadBackMs?: number;
}

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
  at: number;
}

export interface Standin {
  calls: Call[];
  state: {
    shown: number;
    settings: unknown;
    reannounceSecs: number;
    favourites: FavouriteSets;
    monitorRunning: boolean;
    opened: string[];
  };
  emit(name: string, payload: unknown): void;
  handle(message: unknown): Promise<unknown>;
}

// What the core answers: the build's version, from CMakeLists.txt.
const VERSION = __SURVANE_VERSION__;

type Kind = 'text' | 'u16' | 'i32' | 'u64' | 'texts' | 'opttext' | 'optu' | 'protocol' | 'any' | 'favourites' | 'payload';
const ARGS: Record<string, [string, Kind][]> = {
  open_url: [['url', 'text']],
  list_nics: [],
  probe_url: [['url', 'text']],
  run_update: [['url', 'text'], ['sha256', 'text']],
  app_version: [],
  check_update: [],
  list_clocks: [],
  list_streams: [['protocol', 'protocol']],
  list_devices: [],
  start_monitor: [['streamId', 'text'], ['left', 'u16'], ['right', 'u16'], ['device', 'opttext'], ['leg', 'optu']],
  stop_monitor: [],
  reset_loudness: [],
  list_output_devices: [],
  load_settings: [],
  save_settings: [['settings', 'any']],
  load_favourites: [],
  save_favourites: [['favourites', 'favourites']],
  send_feedback: [['payload', 'payload']],
  mdns_available: [],
  probe_local_network: [],
  show_main_window: [],
  start_ip_discovery: [['interfaces', 'texts']],
  stop_ip_discovery: [],
  set_reannounce_timeout: [['secs', 'u64']],
  livewire_route: [['deviceIp', 'text'], ['rxPort', 'i32'], ['streamIp', 'text'], ['streamPort', 'u16']],
  list_dante_receivers: [],
  list_dante_active_routes: [['deviceIp', 'text'], ['nicIp', 'text']],
  dante_subscribe: [['deviceIp', 'text'], ['rxChannel', 'u16'], ['txDevice', 'text'], ['txChannel', 'text'], ['nicIp', 'text']],
  dante_unsubscribe: [['deviceIp', 'text'], ['rxChannel', 'u16'], ['nicIp', 'text']],
  dante_subscribe_foreign: [
    ['deviceIp', 'text'], ['rxChannel', 'u16'], ['sourceIp', 'text'], ['multicastIp', 'text'], ['port', 'u16'], ['nicIp', 'text'],
  ],
  start_clock_discovery: [['interfaces', 'texts']],
  stop_clock_discovery: [],
  start_device_discovery: [['interfaces', 'texts']],
  stop_device_discovery: [],
};

const isInt = (v: unknown) => typeof v === 'number' && Number.isInteger(v);
const isTexts = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');

/** The feedback reader's complaint: every key required, texts and an attachment list. */
function feedbackProblem(v: unknown): string | null {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return 'invalid type: expected struct FeedbackPayload';
  const p = v as Record<string, unknown>;
  for (const key of ['displayName', 'fromEmail', 'subject', 'htmlBody']) {
    if (!(key in p)) return `missing field \`${key}\``;
    if (typeof p[key] !== 'string') return `invalid type: ${JSON.stringify(p[key])}, expected a string`;
  }
  if (!Array.isArray(p.attachments)) return p.attachments === undefined ? 'missing field `attachments`' : 'invalid type: expected a sequence';
  for (const a of p.attachments as unknown[]) {
    const att = a as Record<string, unknown>;
    if (!att || typeof att !== 'object' || ['name', 'mime', 'data'].some((k) => typeof att[k] !== 'string')) {
      return 'invalid type: expected struct FeedbackAttachment';
    }
  }
  return null;
}

/** The decoder's complaint about a value, or null when it fits. */
function checkValue(kind: Kind, v: unknown): string | null {
  switch (kind) {
    case 'text':
      return typeof v === 'string' ? null : `invalid type: ${JSON.stringify(v)}, expected a string`;
    case 'u16':
      return isInt(v) && (v as number) >= 0 && (v as number) <= 65535 ? null : `invalid value: ${JSON.stringify(v)}, expected u16`;
    case 'i32':
      return isInt(v) && Math.abs(v as number) <= 2147483648 ? null : `invalid value: ${JSON.stringify(v)}, expected i32`;
    case 'u64':
      return isInt(v) && (v as number) >= 0 ? null : `invalid value: ${JSON.stringify(v)}, expected u64`;
    case 'texts':
      return isTexts(v) ? null : `invalid type: ${JSON.stringify(v)}, expected a sequence of strings`;
    case 'opttext':
      return v == null || typeof v === 'string' ? null : `invalid type: ${JSON.stringify(v)}, expected a string`;
    case 'optu':
      return v == null || (isInt(v) && (v as number) >= 0) ? null : `invalid value: ${JSON.stringify(v)}, expected u64`;
    case 'protocol':
      return ['aes67', 'ravenna', 'livewire', 'dante'].includes(v as string)
        ? null
        : `unknown variant \`${String(v)}\`, expected one of \`aes67\`, \`ravenna\`, \`livewire\`, \`dante\``;
    case 'favourites': {
      const f = v as FavouriteSets;
      return f && typeof f === 'object' && isTexts(f.transmitters ?? []) && isTexts(f.receivers ?? [])
        ? null
        : 'invalid type: expected struct FavouriteSets';
    }
    case 'payload':
      return feedbackProblem(v);
    case 'any':
      return null;
  }
}

/** The dispatcher's argument check: the first failing key rejects the call. */
export function checkArgs(cmd: string, args: Record<string, unknown>): string | null {
  const spec = ARGS[cmd];
  if (!spec) return `Command ${cmd} not found`;
  for (const [key, kind] of spec) {
    const optional = kind === 'opttext' || kind === 'optu';
    if (!(key in args) || (args[key] === undefined && !optional)) {
      if (optional) continue;
      return `invalid args \`${key}\` for command \`${cmd}\`: command ${cmd} missing required key ${key}`;
    }
    const problem = checkValue(kind, args[key]);
    if (problem) return `invalid args \`${key}\` for command \`${cmd}\`: ${problem}`;
  }
  return null;
}

export function createStandin(
  opts: StandinOptions = {},
  deliver: (name: string, payload: unknown) => void = () => undefined,
): Standin {
  let levelTimer: ReturnType<typeof setInterval> | null = null;
  let phase = 0;
  const state: Standin['state'] = {
    shown: 0,
    settings: opts.settings === undefined ? {} : opts.settings,
    reannounceSecs: 300,
    favourites: opts.favourites ?? { transmitters: [], receivers: [] },
    monitorRunning: false,
    opened: [],
  };
  const later = (fn: () => void, ms = 20) => setTimeout(fn, ms);
  const streams = JSON.parse(JSON.stringify(opts.streams ?? [...canned.STREAMS, ...(opts.extras ? canned.VIEW_STREAMS : [])])) as typeof canned.STREAMS;
  const duplicates = opts.duplicates ?? canned.DUPLICATES;
  const receivers = JSON.parse(JSON.stringify(opts.danteReceivers ?? canned.DANTE_RECEIVERS)) as typeof canned.DANTE_RECEIVERS;
  const publish = () => {
    deliver('ip:streams', streams);
    deliver('ip:duplicates', duplicates);
  };
  // The devices' side of routing: a subscription changes the receiver's channel,
  // a Livewire route is read back from the terminal and published later.
  const danteChannel = (ip: string, number: number) =>
    receivers.find((d) => d.ip === ip)?.channels.find((c) => c.number === number);
  const update: UpdateStatus = {
    available: false, current: VERSION, latest: VERSION, url: 'https://updates.example.invalid/survane.dmg', sha256: '',
    ...opts.update,
  };

  const run = (cmd: string, args: Record<string, unknown>): unknown => {
    switch (cmd) {
      case 'open_url': {
        const url = args.url as string;
        if (!url.startsWith('http://') && !url.startsWith('https://')) throw 'only http(s) URLs are allowed';
        state.opened.push(url);
        return null;
      }
      case 'list_nics': return opts.nics ?? canned.NICS;
      case 'probe_url': return true;
      case 'run_update': return null;
      case 'app_version': return VERSION;
      case 'check_update': return update;
      case 'list_clocks': return opts.clocks ?? canned.CLOCKS;
      case 'list_streams': return streams.filter((s) => s.protocol === args.protocol);
      case 'list_devices': return canned.DEVICES;
      case 'start_monitor':
        // The core stops a running monitor first; its level thread sends the final zero message.
        if (levelTimer) {
          clearInterval(levelTimer);
          deliver('monitor:levels', canned.FINAL_LEVELS);
        }
        state.monitorRunning = true;
        {
          const started = Date.now();
          levelTimer = setInterval(() => {
            const msg = canned.levelMsg((phase += 0.3));
            if (Date.now() - started < (opts.integratedAfterMs ?? 0)) msg.lufsIntegrated = null;
            deliver('monitor:levels', msg);
          }, 50);
        }
        if (opts.monitorError) later(() => deliver('monitor:error', opts.monitorError!.text), opts.monitorError.afterMs);
        return null;
      case 'stop_monitor':
        if (levelTimer) {
          clearInterval(levelTimer);
          deliver('monitor:levels', canned.FINAL_LEVELS);
        }
        levelTimer = null;
        state.monitorRunning = false;
        return null;
      case 'reset_loudness': return null;
      case 'list_output_devices': return opts.outputDevices ?? canned.OUTPUT_DEVICES;
      case 'load_settings': return state.settings;
      case 'save_settings': state.settings = args.settings; return null;
      case 'load_favourites': return state.favourites;
      case 'save_favourites': state.favourites = args.favourites as FavouriteSets; return null;
      case 'send_feedback': return null;
      case 'mdns_available': return opts.mdns ?? true;
      case 'probe_local_network': return null;
      case 'show_main_window': state.shown += 1; return null;
      // Discovery publishes what it finds from its own threads at once, often
      // before the command has answered: so does the stand-in.
      case 'start_ip_discovery':
        publish();
        return null;
      case 'stop_ip_discovery': return null;
      case 'set_reannounce_timeout':
        state.reannounceSecs = Math.min(600, Math.max(120, args.secs as number));
        return null;
      case 'livewire_route': {
        const dst = streams.find((s) => s.id.startsWith('livewire-dst:') && s.source === args.deviceIp &&
          s.id.endsWith(`:${args.rxPort as number}`));
        if (!dst) throw `no destination ${String(args.rxPort)} on ${String(args.deviceIp)}`;
        later(() => {
          dst.destination = args.streamIp as string;
          dst.port = args.streamPort as number;
          publish();
        }, opts.livewireReadBackMs ?? 300);
        return null;
      }
      case 'list_dante_receivers': return receivers;
      case 'list_dante_active_routes': return canned.ACTIVE_ROUTES;
      case 'dante_subscribe': {
        const c = danteChannel(args.deviceIp as string, args.rxChannel as number);
        if (!c) throw `no receive channel ${String(args.rxChannel)}`;
        Object.assign(c, { subTxDevice: args.txDevice, subTxChannel: args.txChannel, subStatus: '0x0009' });
        return null;
      }
      case 'dante_unsubscribe': {
        const c = danteChannel(args.deviceIp as string, args.rxChannel as number);
        if (!c) throw `no receive channel ${String(args.rxChannel)}`;
        Object.assign(c, { subTxDevice: '', subTxChannel: '', subStatus: '' });
        return null;
      }
      case 'dante_subscribe_foreign':
        return null;
      case 'start_clock_discovery': deliver('clocks', opts.clocks ?? canned.CLOCKS); return null;
      case 'stop_clock_discovery': return null;
      case 'start_device_discovery': deliver('devices', canned.DEVICES); return null;
      case 'stop_device_discovery': return null;
    }
    throw `Command ${cmd} not found`;
  };

  const calls: Call[] = [];
  const start = Date.now();
  return {
    calls,
    state,
    emit: deliver,
    handle(message) {
      const m = message as { cmd?: unknown; args?: unknown };
      const cmd = typeof m?.cmd === 'string' ? m.cmd : '';
      const args = m?.args && typeof m.args === 'object' ? (m.args as Record<string, unknown>) : {};
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)), at: Date.now() - start });
      const delay = opts.delays?.[cmd] ?? opts.delayMs ?? 0;
      return new Promise((resolve, reject) => {
        const answer = () => {
          try {
            const problem = checkArgs(cmd, args);
            if (problem) throw problem;
            if (opts.reject && cmd in opts.reject) throw opts.reject[cmd];
            // A JSON round trip, as the shell's reply is.
            resolve(JSON.parse(JSON.stringify(run(cmd, args) ?? null)));
          } catch (e) {
            reject(new Error(typeof e === 'string' ? e : String(e)));
          }
        };
        if (delay > 0) setTimeout(answer, delay);
        else queueMicrotask(answer);
      });
    },
  };
}

declare global {
  interface Window {
    __standin?: Standin;
    __standinOptions?: StandinOptions;
  }
}

/** Puts the stand-in where the shell's handler would be. */
export function installStandin(win: Window = window, opts: StandinOptions = win.__standinOptions ?? {}): Standin {
  const standin = createStandin(opts, (name, payload) => {
    const entry = (win as unknown as Record<string, unknown>).__survane_event;
    if (typeof entry === 'function') entry(name, JSON.parse(JSON.stringify(payload)));
  });
  const w = win as unknown as { webkit?: { messageHandlers?: Record<string, unknown> } };
  w.webkit = w.webkit ?? {};
  w.webkit.messageHandlers = { ...(w.webkit.messageHandlers ?? {}), survane: { postMessage: (m: unknown) => standin.handle(m) } };
  win.__standin = standin;
  return standin;
}
