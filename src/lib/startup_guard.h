// The start-up guard: if the page has not brought the main window up within
// the delay, the process ends with exit code 5 and says why on stderr. A
// hidden window that never shows would otherwise leave an invisible process
// running (and holding the single-instance socket) for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace startup_guard {

inline constexpr std::chrono::seconds DELAY{45};

// Set (once, never cleared) by show_main_window after the main window was
// shown and focused; read once by the watchdog.
extern std::atomic<bool> MAIN_SHOWN;

// The system's web engine that draws the window, as the advice line names
// it: the library and the Debian package that carries it.
inline constexpr std::string_view WEB_ENGINE = "WebKitGTK (package libwebkit2gtk-4.1-0)";

// The watchdog's message: "{name} could not bring up its window within
// {secs} seconds and will close.", an empty line, then the advice line
// naming WEB_ENGINE.
std::string message(std::string_view display_name, long long secs);

// Starts the detached thread "startup-watchdog" with its own copy of the
// name. A thread that cannot be started is ignored: start-up goes on
// without a watchdog.
void install(std::string_view display_name, std::chrono::milliseconds delay = DELAY);

// Body of the watchdog thread: sleeps `delay` once; then, unless
// MAIN_SHOWN is set, writes message() and a line break to stderr and ends
// the process with exit code 5.
void watchdog(std::string display_name, std::chrono::milliseconds delay);

}  // namespace startup_guard
