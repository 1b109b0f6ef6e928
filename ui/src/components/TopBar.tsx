import { LanguageSelect } from './LanguageSelect';
import { MenuButton } from './MenuButton';
import { ModeToggle } from './ModeToggle';
import { ThemePicker } from './ThemePicker';

export function TopBar() {
  return (
    <header class="topbar">
      <div class="topbar-left" />
      <div class="product">Survane</div>
      <div class="topbar-right">
        <ThemePicker />
        <ModeToggle />
        <LanguageSelect />
        <MenuButton />
      </div>
    </header>
  );
}
