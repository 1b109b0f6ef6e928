// Start-up and shutdown of the core inside the web-view shell: the
// long-lived state objects, the command handler, and the end of the
// process after the event loop.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell.h"

namespace lib {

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
// and hands each to `app`: the Dante bridge (dante::Bridge),
// ip::discovery::IpState, an idle audio::MonitorState,
// clock::discovery::ClockState and device::discovery::DeviceState (which
// reads or creates the MAC filter file). A second object of one type is
// fatal: "state for type '{}' is already being managed" on stderr and exit
// code 101.
void manage_core_states(ShellHandle& app);

// manage_core_states, then the command dispatcher over those objects: the
// shell's HandlerFactory for the product.
std::unique_ptr<CommandHandler> make_core_handler(ShellHandle& app);

// How long the end of the application may take in all: the state objects'
// stops and the Dante shutdown together.
inline constexpr std::chrono::milliseconds SHUTDOWN_BOUND{5000};

// One step of the shutdown, named for the log.
struct ShutdownStep {
  std::string name;
  std::function<void()> run;
};
// Steps that run at the same time, each on a thread of its own.
using ShutdownStage = std::vector<ShutdownStep>;

struct ShutdownOutcome {
  bool all_stopped = true;
  // When the time ran out: the steps still running, in their order.
  std::vector<std::string> unfinished;
};

// Runs the stages in order, each once every step of the one before has
// returned, and waits for them at most `bound` in all. When the time runs
// out (or a step's thread cannot be started) it stops waiting, starts no
// later stage and logs "shutdown: {steps} did not finish within {n} ms";
// the steps still running go on by themselves. Never waits past the bound.
ShutdownOutcome run_bounded(std::vector<ShutdownStage> stages, std::chrono::milliseconds bound);

// The end of the core: the stops of the stream, clock and device discovery
// and of the monitor that `app` manages, at the same time, then the Dante
// bridge's shutdown_all. States that `app` does not manage are skipped.
std::vector<ShutdownStage> core_shutdown_stages(model::AppHandle& app);

// Runs after the event loop: core_shutdown_stages within SHUTDOWN_BOUND.
// When they do not finish in time the process ends at once with `code`
// (end_process); otherwise it returns and the caller ends the process.
void shutdown_core(model::AppHandle& app, int code);

// The same with other stages and bound (for tests).
void shutdown_within(std::vector<ShutdownStage> stages, std::chrono::milliseconds bound, int code);

// Ends the process with `code` without running destructors of statics or
// of the state objects: detached workers (Dante queries, admissions,
// terminal refreshes, the start-up watchdog) may still be running and use
// them. Flushes stdio first.
[[noreturn]] void end_process(int code);

}  // namespace lib
