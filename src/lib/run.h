// Start-up and shutdown of the core inside the web-view shell: the four
// long-lived state objects, the command handler, and the end of the
// process after the event loop.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "lib/shell.h"

namespace shell {

// What the command line asks for. Arguments that are not options (and all
// after "--") are accepted and reported to a running instance.
struct CommandLine {
  enum class Action { run, help, version, error };
  Action action = Action::run;
  // For Action::error: "unknown option '{}'".
  std::string error;
};

// Reads argv[1..argc). The first of "--help" (or "-h"), "--version" or an
// unknown option decides; "--automation" is known and runs.
CommandLine parse_command_line(int argc, const char* const* argv);

// The text that --help prints.
std::string usage_text();
// DISPLAY_NAME, a space, PACKAGE_VERSION and a line break: what --version
// prints.
std::string version_text();

// Answers a command line that does not start the application: the usage
// or the version on `out` (exit code 0), or the error and a hint on `err`
// (exit code 2). nullopt when the application is to run.
std::optional<int> answer_command_line(const CommandLine& line, std::FILE* out, std::FILE* err);

// Creates the state objects on the calling (main) thread, in this order,
// and hands each to `app`: ip::discovery::IpState, an idle
// audio::MonitorState, clock::discovery::ClockState and
// device::discovery::DeviceState (which reads or creates the MAC filter
// file). A second object of one type is fatal: "state for type '{}' is
// already being managed" on stderr and exit code 101.
void manage_core_states(ShellHandle& app);

// manage_core_states, then the command dispatcher over those objects: the
// shell's HandlerFactory for the product.
std::unique_ptr<CommandHandler> make_core_handler(ShellHandle& app);

// Runs after the event loop: shuts the Dante contexts down.
void shutdown_core();

// Ends the process with `code` without running destructors of statics or
// of the state objects: discovery, clock, device and monitor threads are
// not stopped one by one and may still be running. Flushes stdio first.
[[noreturn]] void end_process(int code);

}  // namespace shell
