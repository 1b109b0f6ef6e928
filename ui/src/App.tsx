import { useEffect } from 'preact/hooks';
import { invoke } from './bridge';

export function App() {
  useEffect(() => {
    void invoke('show_main_window').catch(() => undefined);
  }, []);
  return (
    <div class="frame">
      <header class="topbar"><span class="product">Survane</span></header>
    </div>
  );
}
