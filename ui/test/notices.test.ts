import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { dismiss, notices, notify, NOTICE_MS } from '../src/notices';

beforeEach(() => {
  vi.useFakeTimers();
  for (const n of notices.get()) dismiss(n.id);
});
afterEach(() => vi.useRealTimers());

describe('notices', () => {
  it('go away by themselves, errors later than successes', () => {
    notify('success', 'update.upToDate', '', { current: '35.1027' });
    notify('error', 'notice.startIp', 'Address already in use');
    vi.advanceTimersByTime(NOTICE_MS.success);
    expect(notices.get().map((n) => n.kind)).toEqual(['error']);
    vi.advanceTimersByTime(NOTICE_MS.error - NOTICE_MS.success);
    expect(notices.get()).toEqual([]);
  });

  it('show one failure that several calls met once, and keep it up while it repeats', () => {
    for (let i = 0; i < 4; i++) {
      notify('error', 'notice.list', 'Command list_streams not found');
      vi.advanceTimersByTime(NOTICE_MS.error - 1);
    }
    expect(notices.get()).toHaveLength(1);
    notify('error', 'notice.list', 'Command list_clocks not found');
    expect(notices.get()).toHaveLength(2);
    vi.advanceTimersByTime(2);
    expect(notices.get().map((n) => n.text)).toEqual(['Command list_clocks not found']);
  });

  it('keep the five newest', () => {
    for (let i = 0; i < 7; i++) notify('error', 'notice.list', `failure ${i}`);
    expect(notices.get().map((n) => n.text)).toEqual(['failure 2', 'failure 3', 'failure 4', 'failure 5', 'failure 6']);
  });
});
