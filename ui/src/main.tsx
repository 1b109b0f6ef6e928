import { render } from 'preact';
import 'virtual:themes.css';
import './styles/index.css';
import { App } from './App';
import { blockDropNavigation, interceptLinks, suppressContextMenu } from './links';
import { checkForUpdate } from './update';
import { runStartup } from './startup';
import { initThemeAndMode } from './theme/mode';

suppressContextMenu();
blockDropNavigation();
interceptLinks();
initThemeAndMode();

// Rendering is synchronous, so the frame exists before any duty runs.
render(<App />, document.getElementById('app')!);
void runStartup().then(() => checkForUpdate(true));
