import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../src/bridge';
import * as data from '../src/data';
import { settings } from '../src/settings';
import * as canned from '../src/testing/records';
import {
  arm, armAndPlay, changePath, changePlayer, loadOutputDevices, player, stop,
} from '../src/views/player';
import { flush, useStandin } from './helpers';

const MIC = 'aes67:10.77.0.22:77'; // one channel, one leg
const STUDIO = 'aes67:10.77.0.21:1311738121'; // two channels, two legs
const HORUS = 'ravenna:10.77.0.30:Horus_1'; // eight channels
const QUAD = 'ravenna:10.77.0.31:Quad'; // four channels
const WIDE = 'ravenna:10.77.0.32:Wide'; // sixteen channels

beforeEach(() => {
  const list = JSON.parse(JSON.stringify(canned.STREAMS)) as typeof canned.STREAMS;
  const horus = list.find((s) => s.id === HORUS)!;
  data.streams.set([
    ...list,
    { ...horus, id: QUAD, name: 'Quad', source: '10.77.0.31', destination: '239.1.31.1', channels: 4 },
    { ...horus, id: WIDE, name: 'Wide', source: '10.77.0.32', destination: '239.1.32.1', channels: 16 },
  ]);
  settings.set({});
});
afterEach(async () => {
  await stop();
  player.set({ ...player.get(), streamId: null, left: 0, right: 1, device: null, playing: null });
  setTransport(null);
});

describe('a change while a stream plays', () => {
  // The selectors shown are the selected stream's: a change of channels plays
  // that stream with them; a change of device or path restarts what plays.
  it.each<[string, string, number, number, string, () => void, Record<string, unknown>]>([
    ['the output device restarts the playing stream, not the selected one', HORUS, 4, 5, STUDIO,
      () => changePlayer({ device: 'USB Audio CODEC' }),
      { streamId: HORUS, left: 4, right: 5, device: 'USB Audio CODEC', leg: null }],
    ['the path restarts the playing stream on the chosen leg', STUDIO, 0, 1, HORUS,
      () => changePath(1),
      { streamId: STUDIO, left: 0, right: 1, device: 'Built-in Output', leg: 1 }],
    ['a channel of another selected stream plays that stream with it', HORUS, 6, 7, QUAD,
      () => changePlayer({ left: 3 }),
      { streamId: QUAD, left: 3, right: 1, device: 'Built-in Output', leg: null }],
    ['a channel beyond the playing stream\'s count plays the wider selected one, unclamped', HORUS, 0, 1, WIDE,
      () => changePlayer({ left: 11 }),
      { streamId: WIDE, left: 11, right: 1, device: 'Built-in Output', leg: null }],
    ['the device keeps the channels the playing stream runs with', HORUS, 6, 7, MIC,
      () => changePlayer({ device: 'USB Audio CODEC' }),
      { streamId: HORUS, left: 6, right: 7, device: 'USB Audio CODEC', leg: null }],
    ['a channel of the playing stream itself restarts it with both channels', HORUS, 2, 3, HORUS,
      () => changePlayer({ right: 7 }),
      { streamId: HORUS, left: 2, right: 7, device: 'Built-in Output', leg: null }],
  ])('%s', async (_, playing, left, right, selected, change, want) => {
    const core = useStandin();
    await loadOutputDevices();
    await armAndPlay(playing, left, right);
    arm(selected);
    change();
    await flush();
    const starts = core.calls.filter((c) => c.cmd === 'start_monitor').map((c) => c.args);
    expect(starts).toHaveLength(2);
    expect(starts[1]).toEqual(want);
    expect(player.get().playing).toBe(want.streamId);
    expect(player.get().streamId).toBe(selected);
  });

  it('nothing starts while no stream plays', async () => {
    const core = useStandin();
    arm(HORUS);
    changePlayer({ device: 'USB Audio CODEC', left: 3 });
    changePath(1);
    await flush();
    expect(core.calls.filter((c) => c.cmd === 'start_monitor')).toEqual([]);
  });
});
