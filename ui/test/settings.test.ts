import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../src/bridge';
import { notices } from '../src/notices';
import { asDoc, reannounceMinutes, settings, updateSettings } from '../src/settings';
import { useStandin } from './helpers';

beforeEach(() => {
  settings.set({});
  notices.set([]);
});
afterEach(() => setTransport(null));

describe('settings document', () => {
  it('is saved whole, keeping keys the frame does not know, in the order of the changes', async () => {
    const core = useStandin({ delays: { save_settings: 5 } });
    settings.set({ transmittersSort: 'name', favouritesOnly: true });
    void updateSettings({ language: 'it' });
    await updateSettings({ reannounceMinutes: 4 });
    const saved = core.calls.filter((c) => c.cmd === 'save_settings').map((c) => c.args.settings);
    expect(saved).toEqual([
      { transmittersSort: 'name', favouritesOnly: true, language: 'it' },
      { transmittersSort: 'name', favouritesOnly: true, language: 'it', reannounceMinutes: 4 },
    ]);
    expect(core.state.settings).toEqual(saved[1]);
  });

  it('shows a notice when saving fails and keeps the choice in the page', async () => {
    useStandin({ reject: { save_settings: 'No space left on device' } });
    await updateSettings({ language: 'es' });
    expect(settings.get()).toEqual({ language: 'es' });
    expect(notices.get()).toMatchObject([{ kind: 'error', title: 'notice.settingsSave', text: 'No space left on device' }]);
  });

  it.each<[unknown, Record<string, unknown>]>([
    [null, {}],
    ['text', {}],
    [[1], {}],
    [{ a: 1 }, { a: 1 }],
  ])('reads %j as %j', (value, want) => {
    expect(asDoc(value)).toEqual(want);
  });

  it.each<[unknown, number]>([
    [undefined, 5], [1, 2], [2, 2], [6, 6], [10, 10], [11, 10], [7.4, 7], [Number.NaN, 5], ['6', 5],
  ])('re-announce minutes %j give %d', (v, want) => {
    expect(reannounceMinutes(v === undefined ? {} : { reannounceMinutes: v })).toBe(want);
  });
});
