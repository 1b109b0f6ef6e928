import { clockErrors } from '../../data';
import { useT } from '../../i18n';
import type { ListenerError } from '../../records';
import { useStore } from '../../store';

/**
 * A refusal that the capability cap_net_bind_service would lift: a port
 * below 1024 (PTP's 319 and 320) that the system would not bind for this
 * process.
 */
export function needsCapability(e: ListenerError): boolean {
  return e.port < 1024 && /permission denied|operation not permitted/i.test(e.error);
}

/**
 * The clock listeners refused their sockets, while that lasts. Without
 * them the list stays empty, which would read as "no grandmaster".
 */
export function ClockRefusals() {
  const t = useT();
  const list = useStore(clockErrors);
  if (list.length === 0) return null;
  return (
    <div class="clock-refusals" role="status">
      <p class="refusals-title">{t('clocks.refused.title')}</p>
      <ul>
        {list.map((e) => (
          <li key={`${e.nic}:${e.port}`} data-nic={e.nic} data-port={e.port}>
            <bdi>{e.label}</bdi> {e.group}:{e.port} · <bdi>{e.nic}</bdi>: <bdi class="selectable">{e.error}</bdi>
          </li>
        ))}
      </ul>
      {list.some(needsCapability) && <p class="refusals-hint">{t('clocks.refused.capability')}</p>}
    </div>
  );
}
