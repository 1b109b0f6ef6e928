import { useEffect, useState } from 'preact/hooks';
import { errorText, invoke } from '../bridge';
import { notify } from '../notices';

/** The application's version as the core answers it; '' until then, and after a failure (with a notice). */
export function useAppVersion(): string {
  const [version, setVersion] = useState('');
  useEffect(() => {
    invoke('app_version').then(
      (v) => setVersion(typeof v === 'string' ? v : ''),
      (e) => notify('error', 'notice.version', errorText(e)),
    );
  }, []);
  return version;
}
