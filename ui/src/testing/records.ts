// Canned records for the stand-in core: one of each kind of source, with the
// edge cases the views must show (redundant legs, a duplicate destination, a
// Dante device with channels and subscriptions, texts that need escaping).
import type {
  AudioDevice, ClockInfo, DanteActiveRoute, DanteRxDevice, DeviceInfo, IfaceInfo, LevelMsg, StreamInfo,
} from '../records';

const NOW = 1767175200000; // 2025-12-31 10:00:00 UTC

function stream(partial: Partial<StreamInfo> & Pick<StreamInfo, 'id' | 'protocol' | 'name'>): StreamInfo {
  return {
    source: '', destination: '', port: 0, nic: 'eth0', channels: 0, sampleRate: 0, codec: '',
    lastSeenMs: NOW, sdp: '', detail: [], redundant: false, legs: [], txChannels: [], rxChannels: 0,
    rxChannelList: [], ...partial,
  };
}

export const NICS: IfaceInfo[] = [
  { name: 'eth0', ip: '10.77.0.1' },
  { name: 'eth1', ip: '192.168.50.10' },
];

const SDP_STUDIO_A =
  'v=0\r\no=- 1311738121 1311738121 IN IP4 10.77.0.21\r\ns=Studio A Main\r\nc=IN IP4 239.69.1.21/32\r\n' +
  't=0 0\r\na=group:DUP primary secondary\r\nm=audio 5004 RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\n' +
  'a=mid:primary\r\nm=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.169.1.21/32\r\na=rtpmap:98 L24/48000/2\r\na=mid:secondary\r\n';

export const STREAMS: StreamInfo[] = [
  stream({
    id: 'aes67:10.77.0.21:1311738121', protocol: 'aes67', name: 'Studio A Main', source: '10.77.0.21',
    destination: '239.69.1.21', port: 5004, channels: 2, sampleRate: 48000, codec: 'L24/48000/2',
    sdp: SDP_STUDIO_A, detail: [['Discovery', 'SAP'], ['Session', 'Studio A "Main" \\ mix']],
    redundant: true,
    legs: [
      { label: 'primary', destination: '239.69.1.21', port: 5004 },
      { label: 'secondary', destination: '239.169.1.21', port: 5004 },
    ],
  }),
  stream({
    id: 'aes67:10.77.0.22:77', protocol: 'aes67', name: 'Newsroom Mic 1', source: '10.77.0.22',
    destination: '239.69.1.21', port: 5004, channels: 1, sampleRate: 48000, codec: 'L16/48000/1',
    detail: [['Discovery', 'SAP']],
  }),
  stream({
    id: 'ravenna:10.77.0.30:Horus_1', protocol: 'ravenna', name: 'Horus 1-8', source: '10.77.0.30',
    destination: '239.1.30.1', port: 5004, channels: 8, sampleRate: 96000, codec: 'L24/96000/8',
    detail: [['Discovery', 'mDNS + RTSP']],
  }),
  stream({
    id: 'livewire:10.77.0.40:1001', protocol: 'livewire', name: 'PGM 1', source: '10.77.0.40',
    destination: '239.192.3.233', port: 5004, channels: 2, sampleRate: 48000, codec: 'Livewire',
    detail: [['Discovery', 'Livewire advertisement'], ['Channel', '1001']],
  }),
  stream({
    id: 'dante:10.77.0.50', protocol: 'dante', name: 'DVS-Laptop', source: '10.77.0.50',
    destination: '239.255.77.50', port: 4321, channels: 2, sampleRate: 48000, codec: 'AES67 / SDP',
    detail: [['Discovery', 'mDNS']], txChannels: ['Left', 'Right'], rxChannels: 2,
    rxChannelList: [
      { number: 1, name: 'In 1', subTxDevice: 'Horus', subTxChannel: 'Out 1', subStatus: 'connected' },
      { number: 2, name: 'In 2', subTxDevice: '', subTxChannel: '', subStatus: 'none' },
    ],
  }),
];

/**
 * More records for the views' page tests (option `extras`): Livewire sources
 * inside and outside 239.192.0.0/16, a Livewire destination, and a Dante
 * transmitter whose flow is unicast.
 */
export const VIEW_STREAMS: StreamInfo[] = [
  stream({
    id: 'livewire:10.77.0.40:5602', protocol: 'livewire', name: 'Studio 5 Mic', source: '10.77.0.40',
    destination: '239.192.21.226', port: 5004, channels: 2, sampleRate: 48000, codec: 'Livewire',
    detail: [['Discovery', 'Livewire advertisement'], ['Terminal', 'xNode Studio 1'], ['Channel', '5602']],
  }),
  stream({
    id: 'livewire:10.77.0.41:1', protocol: 'livewire', name: 'Outside Feed', source: '10.77.0.41',
    destination: '239.193.0.1', port: 5004, channels: 2, sampleRate: 48000, codec: 'Livewire',
    detail: [['Discovery', 'Livewire advertisement']],
  }),
  stream({
    id: 'livewire-dst:10.77.0.40:1', protocol: 'livewire', name: 'xNode Out 1', source: '10.77.0.40',
    channels: 2, sampleRate: 48000, codec: 'Livewire', detail: [['Terminal', 'xNode Studio 1']],
  }),
  stream({
    id: 'dante:10.77.0.60', protocol: 'dante', name: 'Stagebox', source: '10.77.0.60',
    destination: '10.77.0.1', port: 14336, channels: 2, sampleRate: 48000, codec: 'Dante',
    detail: [['Discovery', 'mDNS']], txChannels: ['Out 1', 'Out 2'],
  }),
];

export const DUPLICATES: string[] = ['aes67:10.77.0.21:1311738121', 'aes67:10.77.0.22:77'];

export const CLOCKS: ClockInfo[] = [
  {
    id: 'ptpv2:0:001dc1fffe0a0b0c', protocol: 'ptpv2', name: 'Grandmaster 00:1d:c1:ff:fe:0a:0b:0c', domain: 0,
    source: '10.77.0.2', nic: 'eth0', lastSeenMs: NOW,
    detail: [['Clock class', '6'], ['Accuracy', 'within 100 ns'], ['Priority 1', '128']],
  },
  {
    // The core names a Livewire clock by its address.
    id: 'livewire:10.77.0.40', protocol: 'livewire', name: '10.77.0.40', domain: 0,
    source: '10.77.0.40', nic: 'eth0', lastSeenMs: NOW,
    detail: [['Priority', '7'], ['HWID', '0x0A12'], ['MAC', '00:0C:E9:00:12:34'], ['Clock group', '239.192.255.2:7000'], ['Source', '10.77.0.40']],
  },
];

export const DEVICES: DeviceInfo[] = [
  {
    id: 'http://10.77.0.30:80/', name: 'Horus', ip: '10.77.0.30', port: 80, secure: false,
    url: 'http://10.77.0.30:80/', nic: 'eth0', mac: '00:0A:35:00:01:22', vendor: 'Merging', lastSeenMs: NOW,
  },
  {
    id: 'https://10.77.0.40:443/', name: 'xNode', ip: '10.77.0.40', port: 443, secure: true,
    url: 'https://10.77.0.40:443/', nic: 'eth0', mac: '', vendor: 'Axia', lastSeenMs: NOW,
  },
];

export const DANTE_RECEIVERS: DanteRxDevice[] = [
  { name: 'DVS-Laptop', ip: '10.77.0.50', nic: 'eth0', channels: STREAMS.find((s) => s.id === 'dante:10.77.0.50')!.rxChannelList },
];

export const ACTIVE_ROUTES: DanteActiveRoute[] = [
  {
    rxChannelNumber: 1, foreign: false, txChannelName: 'Out 1', txDeviceName: 'Horus', sourceAddress: '',
    sourcePort: 0, sampleRate: 48000,
  },
];

export const OUTPUT_DEVICES: AudioDevice[] = [
  { name: 'Built-in Output', default: true },
  { name: 'USB Audio CODEC', default: false },
];

export function levelMsg(phase: number): LevelMsg {
  const sl = Array.from({ length: 16 }, (_, i) => 0.5 * Math.sin(phase + i / 3));
  return {
    l: 0.5, r: 0.25, corr: 0.9, lufs: -23, lufsIntegrated: -23.4,
    sl, sr: sl.map((v) => v * 0.5),
  };
}

/** The message a monitor's level thread sends last. */
export const FINAL_LEVELS: LevelMsg = { l: 0, r: 0, corr: 0, lufs: -120, lufsIntegrated: null, sl: [], sr: [] };
