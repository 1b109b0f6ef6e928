import { useT } from '../../i18n';
import type { StreamInfo } from '../../records';
import { isMulticast } from '../routing';
import { DetailRows, NetText } from './Controls';
import { detailRows } from '../nettext';

/** The Stream row's text: group and port, a unicast note, or that none is resolved yet. */
export function streamText(s: { destination: string; port: number }, t: ReturnType<typeof useT>, protocol: string): string {
  if (!s.destination || s.port === 0) return t('details.noStream');
  const where = `${s.destination}:${s.port}`;
  return protocol === 'dante' && !isMulticast(s.destination) ? t('details.unicast', { where }) : where;
}

export function StreamDetails({ stream: s }: { stream: StreamInfo }) {
  const t = useT();
  const rows: [string, string][] = [
    [t('details.channels'), String(s.channels)],
    [t('details.sampleRate'), s.sampleRate ? String(s.sampleRate) : '—'],
    [t('details.source'), s.protocol === 'dante' && s.name ? `${s.source} (${s.name})` : s.source],
  ];
  if (s.legs.length >= 2) {
    s.legs.forEach((leg, i) => rows.push([`${t('details.stream')} · ${leg.label || String(i + 1)}`, streamText(leg, t, s.protocol)]));
  } else {
    rows.push([t('details.stream'), streamText(s, t, s.protocol)]);
  }
  rows.push([t('details.interface'), s.nic]);
  return (
    <div class="details-panel">
      <NetText tag="h2" class="details-title selectable" text={s.name} />
      <DetailRows rows={[...rows, ...detailRows(s.detail, t)]} />
      {s.sdp && (
        <div class="sdp">
          <h3>{t('details.sdp')}</h3>
          <pre class="selectable">{s.sdp}</pre>
        </div>
      )}
    </div>
  );
}
