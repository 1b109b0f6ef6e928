// The main window's saved geometry: size, position, maximised and full
// screen, never its visibility. Kept in ".window-state.json" in the
// per-application folder; read before the window is created, written when
// the application exits.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell.h"

namespace lib {

// Width and height are the size of the normal (not maximised, not
// full-screen) window, x and y its position.
struct WindowState {
  int width = MAIN_WINDOW_WIDTH;
  int height = MAIN_WINDOW_HEIGHT;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

// The per-application folder: config::config_home()/<identifier>
// ($XDG_CONFIG_HOME, else the home folder's ".config"); empty when there is
// no home folder.
std::string app_folder(std::string_view identifier);

// {"width":..,"height":..,"x":..,"y":..,"maximized":..,"fullscreen":..}
std::string window_state_to_json(const WindowState& state);
// Reads window_state_to_json's form. Missing keys keep their defaults; a
// size below the minimum is raised to it, and sizes and positions are
// bounded to ±1,000,000. nullopt when the text is not a JSON object or a
// key has the wrong type.
std::optional<WindowState> window_state_from_json(std::string_view text);

// nullopt when the file is missing or unreadable.
std::optional<WindowState> load_window_state(const std::string& path);
// Writes through a temporary file in the same folder and a rename, creating
// the folder first.
std::expected<void, std::string> save_window_state(const std::string& path, const WindowState& state);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// True when a strip of at least 64 × 32 pixels of the window's top edge at
// its saved position lies on one of the monitors, so that a window saved
// on a monitor that is gone is not restored out of reach.
bool position_on_screen(const WindowState& state, const std::vector<Rect>& monitors);

}  // namespace lib
