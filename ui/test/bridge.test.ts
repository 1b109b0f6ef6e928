import { afterEach, describe, expect, it, vi } from 'vitest';
import { CommandError, EVENT_FUNCTION, HANDLER_NAME, invoke, listen, setTransport } from '../src/bridge';

type Win = {
  webkit?: unknown;
  __survane_event?: (n: unknown, p: unknown) => void;
  __survane_invoke?: (m: unknown) => unknown;
};
const win = window as unknown as Win;

function handler(postMessage: (m: unknown) => unknown) {
  win.webkit = { messageHandlers: { [HANDLER_NAME]: { postMessage } } };
}

afterEach(() => {
  delete win.webkit;
  delete win.__survane_invoke;
  setTransport(null);
});

describe("invoke through the shell's bridge script", () => {
  it('prefers window.__survane_invoke to the script-message handler, and carries its rejection text', async () => {
    const shell = vi.fn(async (m: unknown) => ((m as { cmd: string }).cmd === 'app_version' ? '35.1027' : null));
    const old = vi.fn(async () => 'the handler');
    win.__survane_invoke = shell;
    handler(old);
    await expect(invoke('app_version')).resolves.toBe('35.1027');
    expect(shell.mock.calls).toEqual([[{ cmd: 'app_version', args: {} }]]);
    expect(old).not.toHaveBeenCalled();
    win.__survane_invoke = () => Promise.reject('stream not found');
    await expect(invoke('stop_monitor')).rejects.toMatchObject({ message: 'stream not found', command: 'stop_monitor' });
  });
});

describe('invoke through the script-message handler', () => {
  it('posts {cmd, args} to "survane" and resolves with the reply', async () => {
    const post = vi.fn(async () => [{ name: 'eth0', ip: '10.0.0.1' }]);
    handler(post);
    await expect(invoke('list_nics')).resolves.toEqual([{ name: 'eth0', ip: '10.0.0.1' }]);
    await invoke('list_streams', { protocol: 'dante' });
    expect(post.mock.calls).toEqual([[{ cmd: 'list_nics', args: {} }], [{ cmd: 'list_streams', args: { protocol: 'dante' } }]]);
  });

  it('resolves null for an empty reply', async () => {
    handler(async () => undefined);
    await expect(invoke('stop_monitor')).resolves.toBeNull();
  });

  it.each([
    ['a string', 'only http(s) URLs are allowed'],
    ['an Error', new Error('only http(s) URLs are allowed')],
    ['an object with a message', { message: 'only http(s) URLs are allowed' }],
  ])('rejects with the core text when the shell rejects with %s', async (_, reason) => {
    handler(() => Promise.reject(reason));
    const err = await invoke('open_url', { url: 'FILE:///etc/passwd' }).catch((e) => e);
    expect(err).toBeInstanceOf(CommandError);
    expect(err.message).toBe('only http(s) URLs are allowed');
    expect(err.command).toBe('open_url');
  });

  it('rejects instead of throwing when postMessage throws or no shell is there', async () => {
    handler(() => {
      throw new Error('DataCloneError');
    });
    await expect(invoke('app_version')).rejects.toThrow('DataCloneError');
    delete win.webkit;
    await expect(invoke('app_version')).rejects.toThrow('the core is not connected');
  });
});

describe('events through the global entry', () => {
  it('delivers to every listener until it unsubscribes', () => {
    const a = vi.fn();
    const b = vi.fn();
    const offA = listen('ip:duplicates', a);
    const offB = listen('ip:duplicates', b);
    win[EVENT_FUNCTION as '__survane_event']!('ip:duplicates', ['aes67:x']);
    offA();
    win.__survane_event!('ip:duplicates', []);
    expect(a.mock.calls).toEqual([[['aes67:x']]]);
    expect(b.mock.calls).toEqual([[['aes67:x']], [[]]]);
    offB();
  });

  it('a throwing listener does not keep the others from the event', () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const good = vi.fn();
    const off1 = listen('clocks', () => {
      throw new Error('boom');
    });
    const off2 = listen('clocks', good);
    win.__survane_event!('clocks', []);
    expect(good).toHaveBeenCalledOnce();
    expect(err).toHaveBeenCalled();
    off1();
    off2();
  });

  it('ignores calls without an event name and events nobody listens to', () => {
    const h = vi.fn();
    const off = listen('devices', h);
    win.__survane_event!(42, []);
    win.__survane_event!('no-such-event', []);
    expect(h).not.toHaveBeenCalled();
    off();
  });
});
