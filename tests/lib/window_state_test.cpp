// The saved window geometry: its JSON form, bad files, the folder, and the
// on-screen check before a position is restored.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/window_state.h"

namespace {

TEST(WindowStateJson, RoundTripsEveryField) {
  // Field order is width, height, x, y, maximized, fullscreen. The two states set the flags
  // opposite ways and include a negative x, so swapped flags or a lost sign would show.
  const lib::WindowState s{1500, 900, -40, 2200, true, false};
  EXPECT_EQ(lib::window_state_from_json(lib::window_state_to_json(s)), s);
  const lib::WindowState f{1280, 800, 0, 0, false, true};
  EXPECT_EQ(lib::window_state_from_json(lib::window_state_to_json(f)), f);
}

TEST(WindowStateJson, ReadsPartialAndBoundsOddValues) {
  struct Case {
    const char* text;
    std::optional<lib::WindowState> want;
  };
  // Missing keys keep the defaults, 1280x800 at 0,0. A 300x200 window falls back to the default
  // size, while 99999999999 is held to 1000000 and its negative to -1000000. A wrong type, a
  // fraction, a number for a flag, a non-object or broken text rejects the whole state.
  const std::vector<Case> cases = {
      {R"({})", lib::WindowState{}},
      {R"({"maximized":true})", lib::WindowState{1280, 800, 0, 0, true, false}},
      {R"({"width":300,"height":200})", lib::WindowState{1280, 800, 0, 0, false, false}},
      {R"({"width":99999999999,"x":-99999999999})", lib::WindowState{1000000, 800, -1000000, 0, false, false}},
      {R"({"width":"wide"})", std::nullopt},
      {R"({"width":1400.5})", std::nullopt},
      {R"({"fullscreen":1})", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"({"width":)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::window_state_from_json(c.text), c.want) << c.text;
}

TEST(WindowStateFile, SavesThroughATemporaryFileAndLoadsBack) {
  char tmpl[] = "/tmp/survane-ws-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/deeper/app/.window-state.json";
  // A missing file gives no value, not a default state. The folders deeper/app do not exist yet
  // either, so the save below has to create them.
  EXPECT_FALSE(lib::load_window_state(path).has_value());
  const lib::WindowState s{1600, 1000, 10, 20, false, true};
  ASSERT_TRUE(lib::save_window_state(path, s).has_value());
  EXPECT_EQ(lib::load_window_state(path), s);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  { std::ofstream(path) << "{broken"; }
  // The stream is a temporary, closed at the end of its statement, so the broken text is on disk
  // before this load.
  EXPECT_FALSE(lib::load_window_state(path).has_value());
  // A folder where the file should be cannot be replaced.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_FALSE(lib::save_window_state(path, s).has_value());
  std::filesystem::remove_all(dir);
}

TEST(AppFolder, FollowsXdgConfigHomeThenHome) {
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* old_home = std::getenv("HOME");
  // Copied before the first setenv, which may invalidate the pointers from getenv; afterwards the
  // pointers only tell whether each variable was set.
  const std::string keep_xdg = old_xdg ? old_xdg : "", keep_home = old_home ? old_home : "";
  ::setenv("HOME", "/home/op", 1);
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(lib::app_folder("com.x.y"), "/cfg/com.x.y");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
  // A relative XDG_CONFIG_HOME is ignored, as if it were unset.
  EXPECT_EQ(lib::app_folder("com.x.y"), "/home/op/.config/com.x.y");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(lib::app_folder("com.x.y"), "/home/op/.config/com.x.y");
  // Without HOME, the password database's home folder.
  ::unsetenv("HOME");
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(lib::app_folder("com.x.y"), std::string(pw->pw_dir) + "/.config/com.x.y");
  if (old_xdg) ::setenv("XDG_CONFIG_HOME", keep_xdg.c_str(), 1);
  if (old_home) ::setenv("HOME", keep_home.c_str(), 1);
}

TEST(PositionOnScreen, NeedsTheTopEdgeOnSomeMonitor) {
  const std::vector<lib::Rect> two = {{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
  struct Case {
    int x, y;
    bool on;
  };
  // The default 1280x800 size applies: x = -1250 leaves 1280 - 1250 = 30 px visible, too few, and
  // -1200 leaves 80, enough. The monitors end at x = 1920 + 2560 = 4480, left of 5000.
  const std::vector<Case> cases = {
      {100, 100, true},    // first monitor
      {3000, 500, true},   // second monitor
      {-1250, 10, false},  // only 30 px of the top edge visible
      {-1200, 10, true},   // 80 px of the top edge visible
      {5000, 100, false},  // monitor unplugged
      {100, 1070, false},  // only 10 px of height left
      {100, -20, false},   // top edge above every monitor
  };
  for (const auto& c : cases) {
    lib::WindowState s;
    s.x = c.x;
    s.y = c.y;
    EXPECT_EQ(lib::position_on_screen(s, two), c.on) << c.x << "," << c.y;
  }
  // With no monitors known, even the default position is refused.
  EXPECT_FALSE(lib::position_on_screen(lib::WindowState{}, {}));
}

}  // namespace
