import type { JSX } from 'preact';
import { BottomBar } from './components/BottomBar';
import { ViewBoundary } from './components/ErrorPanel';
import { Notices } from './components/Notices';
import { Splash } from './components/Splash';
import { TabBar } from './components/TabBar';
import { TopBar } from './components/TopBar';
import { DrawerHost } from './drawers/DrawerHost';
import { useStore } from './store';
import { ClocksView } from './views/ClocksView';
import { DevicesView } from './views/DevicesView';
import { ReceiversView } from './views/ReceiversView';
import { RouterView } from './views/RouterView';
import { activeTab, type TabId } from './views/tabs';
import { TransmittersView } from './views/TransmittersView';

const VIEWS: Record<TabId, () => JSX.Element> = {
  transmitters: TransmittersView,
  receivers: ReceiversView,
  router: RouterView,
  clocks: ClocksView,
  devices: DevicesView,
};

export function App() {
  const tab = useStore(activeTab);
  const View = VIEWS[tab];
  return (
    <div class="frame">
      <TopBar />
      <TabBar />
      <main class="content" role="tabpanel" aria-labelledby={`tab-${tab}`}>
        <ViewBoundary key={tab}>
          <View />
        </ViewBoundary>
        <DrawerHost />
      </main>
      <BottomBar />
      <Notices />
      <Splash />
    </div>
  );
}
