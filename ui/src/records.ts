// The core's records as the page receives them (JSON keys as the core writes
// them; every key is always present).

export type Protocol = 'aes67' | 'ravenna' | 'livewire' | 'dante';
export type ClockProtocol = 'ptpv1' | 'ptpv2' | 'livewire';
export type DetailRow = [label: string, value: string];

export interface StreamLeg {
  label: string;
  destination: string;
  port: number;
}

export interface DanteRxChannel {
  number: number;
  name: string;
  subTxDevice: string;
  subTxChannel: string;
  subStatus: string;
}

export interface StreamInfo {
  id: string;
  protocol: Protocol;
  name: string;
  source: string;
  destination: string;
  port: number;
  nic: string;
  channels: number;
  sampleRate: number;
  codec: string;
  lastSeenMs: number;
  sdp: string;
  detail: DetailRow[];
  redundant: boolean;
  legs: StreamLeg[];
  txChannels: string[];
  rxChannels: number;
  rxChannelList: DanteRxChannel[];
}

export interface ClockInfo {
  id: string;
  protocol: ClockProtocol;
  name: string;
  domain: number;
  source: string;
  nic: string;
  lastSeenMs: number;
  detail: DetailRow[];
}

/** A clock listener refused its socket while it retries (event "clocks:errors"). */
export interface ListenerError {
  label: string;
  group: string;
  port: number;
  nic: string;
  error: string;
}

export interface DeviceInfo {
  id: string;
  name: string;
  ip: string;
  port: number;
  secure: boolean;
  url: string;
  nic: string;
  mac: string;
  vendor: string;
  lastSeenMs: number;
}

export interface DanteRxDevice {
  name: string;
  ip: string;
  nic: string;
  channels: DanteRxChannel[];
}

export interface DanteActiveRoute {
  rxChannelNumber: number;
  foreign: boolean;
  txChannelName: string;
  txDeviceName: string;
  sourceAddress: string;
  sourcePort: number;
  sampleRate: number;
}

export interface IfaceInfo {
  name: string;
  ip: string;
}

/** Payload of "monitor:levels"; peaks are linear, 1.0 is full scale. */
export interface LevelMsg {
  l: number | null;
  r: number | null;
  corr: number | null;
  lufs: number | null;
  lufsIntegrated: number | null;
  sl: (number | null)[];
  sr: (number | null)[];
}

export interface AudioDevice {
  name: string;
  default: boolean;
}

export interface UpdateStatus {
  available: boolean;
  current: string;
  latest: string;
  url: string;
  sha256: string;
}

export interface FavouriteSets {
  transmitters: string[];
  receivers: string[];
}

export interface FeedbackAttachment {
  name: string;
  mime: string;
  data: string;
}

export interface FeedbackPayload {
  displayName: string;
  fromEmail: string;
  subject: string;
  htmlBody: string;
  attachments: FeedbackAttachment[];
}
