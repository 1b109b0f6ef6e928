import { useEffect, useState } from 'preact/hooks';
import * as data from '../data';
import { useT } from '../i18n';
import { settings } from '../settings';
import { useSelect, useStore } from '../store';
import { hasSignal } from './meter';
import { NetText } from './parts/Controls';
import { pathChoice } from './choices';
import {
  changePath, changePlayer, defaultDevice, loadOutputDevices, monitorable, outputDevices, outputDevicesKnown, play, player,
  stop,
} from './player';

/** The activity light stays green this long after the last message with signal. */
export const ACTIVITY_HOLD_MS = 300;

/** True while level messages with signal arrive for a running monitor. */
function useActivity(playing: boolean): boolean {
  const [active, setActive] = useState(false);
  useEffect(() => {
    if (!playing) {
      setActive(false);
      return;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = data.levels.subscribe((m) => {
      // The final zero message between two monitors carries no signal.
      if (!m || !hasSignal(m.l, m.r)) return;
      setActive(true);
      clearTimeout(timer);
      timer = setTimeout(() => setActive(false), ACTIVITY_HOLD_MS);
    });
    return () => {
      off();
      clearTimeout(timer);
    };
  }, [playing]);
  return active;
}

export function PlayerBar() {
  const t = useT();
  const p = useStore(player);
  const devices = useStore(outputDevices);
  const devicesKnown = useStore(outputDevicesKnown);
  const doc = useStore(settings);
  useEffect(() => void loadOutputDevices(), []);
  // Only the armed stream's record matters here, not every change of the table.
  const s = useSelect(data.streams, () => data.streams.byId(p.streamId));
  const ready = monitorable(s);
  const playing = p.playing !== null;
  const active = useActivity(playing);
  const device = p.device ?? defaultDevice() ?? '';
  const channels = s ? Math.max(1, s.channels) : 0;
  const position = pathChoice(doc);
  const channelOptions = Array.from({ length: channels }, (_, i) => <option key={i} value={i}>{i + 1}</option>);

  return (
    <div class={`player-bar${ready ? '' : ' disabled'}`} aria-disabled={!ready}>
      {s ? <NetText class="player-stream" text={s.name || s.source} titled />
        : <span class="player-stream" title={t('player.none')}>{t('player.none')}</span>}
      <label class="player-field">
        <span>{t('player.output')}</span>
        <select
          class="player-device"
          disabled={!ready}
          value={device}
          onChange={(e) => changePlayer({ device: (e.currentTarget as HTMLSelectElement).value })}
        >
          {devices.map((d) => <option key={d.name} value={d.name}>{d.name}</option>)}
        </select>
      </label>
      {/* Playing still meters the stream; only the sound has nowhere to go. */}
      {devicesKnown && devices.length === 0 && (
        <span class="player-no-device" role="status" title={t('player.noDevice')}>{t('player.noDevice')}</span>
      )}
      {s && channels > 2 && (
        <>
          <label class="player-field">
            <span>{t('player.left')}</span>
            <select class="player-left" disabled={!ready} value={p.left}
              onChange={(e) => changePlayer({ left: Number((e.currentTarget as HTMLSelectElement).value) })}>
              {channelOptions}
            </select>
          </label>
          <label class="player-field">
            <span>{t('player.right')}</span>
            <select class="player-right" disabled={!ready} value={p.right}
              onChange={(e) => changePlayer({ right: Number((e.currentTarget as HTMLSelectElement).value) })}>
              {channelOptions}
            </select>
          </label>
        </>
      )}
      {s && s.legs.length >= 2 && (
        <label class="player-field">
          <span>{t('player.path')}</span>
          <select class="player-path" disabled={!ready} value={Math.min(position, s.legs.length - 1)}
            onChange={(e) => changePath(Number((e.currentTarget as HTMLSelectElement).value))}>
            {s.legs.slice(0, 2).map((leg, i) => (
              <option key={i} value={i}>{`${leg.label || String(i + 1)} · ${leg.destination}`}</option>
            ))}
          </select>
        </label>
      )}
      <span class="spacer" />
      <button type="button" class="btn primary player-play" disabled={!ready} onClick={() => void play()}>
        ▶ {t('player.play')}
      </button>
      <button type="button" class="btn player-stop" disabled={!playing} onClick={() => void stop()}>
        ■ {t('player.stop')}
      </button>
      <span class={`activity${active ? ' on' : ''}`} title={t('player.activity')} />
    </div>
  );
}
