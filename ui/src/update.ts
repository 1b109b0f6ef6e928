// The update button's states. The checks and the installation are the core's.
import { errorText, invoke } from './bridge';
import { t } from './i18n';
import { notify } from './notices';
import type { UpdateStatus } from './records';
import { Store } from './store';

export type UpdatePhase = 'idle' | 'checking' | 'available' | 'downloading';

export interface UpdateState {
  phase: UpdatePhase;
  status: UpdateStatus | null;
}

export const update = new Store<UpdateState>({ phase: 'idle', status: null });

/** Runs check_update; `quiet` (the check after start) tells nothing when up to date or unable to check. */
export async function checkForUpdate(quiet = false): Promise<void> {
  const before = update.get();
  if (before.phase === 'checking' || before.phase === 'downloading') return;
  update.set({ ...before, phase: 'checking' });
  try {
    const status = await invoke('check_update');
    if (!status.latest) {
      // The core answers an unreachable or unreadable manifest with an empty
      // "latest" instead of failing: the check could not be made.
      update.set(before);
      if (!quiet) notify('error', 'update.failed', t('update.unreachable'));
      return;
    }
    update.set({ phase: status.available ? 'available' : 'idle', status });
    if (!status.available && !quiet) notify('success', 'update.upToDate', '', { current: status.current });
  } catch (e) {
    update.set(before);
    notify('error', 'update.failed', errorText(e));
  }
}

/** Runs run_update with the status's URL and digest; on success the core exits. */
export async function runUpdate(): Promise<void> {
  const before = update.get();
  if (before.phase !== 'available' || !before.status) return;
  update.set({ ...before, phase: 'downloading' });
  try {
    await invoke('run_update', { url: before.status.url, sha256: before.status.sha256 });
    // The installer has started and the application is closing.
  } catch (e) {
    update.set(before);
    notify('error', 'update.failed', errorText(e));
  }
}

/** The button's click in its current state. */
export function clickUpdate(): Promise<void> {
  return update.get().phase === 'available' ? runUpdate() : checkForUpdate();
}
