// The web-view application shell on GTK 3 and WebKitGTK 4.1: one main
// window, created hidden, showing the embedded page from the "survane"
// scheme; commands from the page and events to it as requests on that
// scheme too, their bodies bytes (lib::bridge::BRIDGE_SCRIPT).
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "lib/assets.h"
#include "lib/shell.h"
#include "lib/startup_guard.h"

namespace lib::webview {

struct RunOptions {
  // Let WebKitWebDriver drive the main view ("--automation").
  bool automation = false;
  // How long the page has to call show_main_window.
  std::chrono::milliseconds guard_delay = startup_guard::DELAY;
  // The page's files.
  std::span<const assets::Asset> assets;
  // Makes the command handler; the stand-in when empty. Runs on the main
  // thread after the guard and the single-instance claim, before the window
  // exists: the place to create and manage the state objects.
  HandlerFactory make_handler;
  // Runs on the main thread after the event loop has ended, with the exit
  // code that was asked for, before the process ends (the core's bounded
  // shutdown; it may end the process itself).
  std::function<void(ShellHandle& app, int code)> on_exit;
};

// Reads the arguments of main: "--automation"; every other argument is
// ignored, as a second launch's are.
RunOptions options_from_args(int argc, char** argv);

// The whole start-up: builds the context on the 8 MiB context thread, arms
// the start-up guard, claims the single instance (a second launch tells the
// first and returns EXIT_OK at once), restores the window state, creates
// the hidden main window and runs the loop until the application exits.
// Returns the requested exit code. Fatal failures end the process with
// EXIT_FATAL and a message on stderr.
int run(RunOptions options, int argc, char** argv);

}  // namespace lib::webview
