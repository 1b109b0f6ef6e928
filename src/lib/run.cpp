/*
 * Turns the command line into a printed answer or a normal run, builds the state objects behind
 * the command handler, and takes them down again under a time limit. Start-up hands the states to
 * the app by type and shutdown finds them by the same types, so the two lists have to agree. On
 * the way out core_shutdown_stages feeds run_bounded, which runs steps on detached threads against
 * one deadline. If that runs out, end_process cuts the process off with the stuck steps still
 * running.
 */
#include "lib/run.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audio/monitor.h"
#include "clock/discovery.h"
#include "config/config.h"
#include "dante/dante.h"
#include "device/discovery.h"
#include "ip/discovery/state.h"
#include "lib/dispatch.h"
#include "model/log.h"
#include "model/thread.h"

namespace lib {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::lib::run";

}  // namespace

// Scans left to right and stops at the first argument that decides: "x --version --bogus" gives
// version, and "-- --help" gives run because nothing after "--" is read. Matching is exact, so
// "--help=1" is an unknown option.
CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      line.action = CommandLine::Action::help;
      return line;
    }
    if (arg == "--version") {
      line.action = CommandLine::Action::version;
      return line;
    }
    // A lone "-" and an empty string count as plain arguments, not as options.
    if (arg == "--automation" || arg == "-" || !arg.starts_with('-')) continue;
    line.action = CommandLine::Action::error;
    line.error = fmt::format("unknown option '{}'", arg);
    return line;
  }
  return line;
}

std::string usage_text() {
  return fmt::format(
      "Usage: survane [--automation]\n"
      "       survane --help | --version\n"
      "\n"
      "{}: {}.\n"
      "Opens its window; a second launch brings the running window forward and ends.\n"
      "\n"
      "Options:\n"
      "  -h, --help      print this help and end\n"
      "      --version   print the version and end\n"
      "      --automation\n"
      "                  let WebKitWebDriver drive the window (for test drivers)\n"
      "\n"
      "Environment:\n"
      "  SURVANE_LOG=error|warn|info|debug|trace\n"
      "                  diagnostics at that level and above on standard error\n",
      DISPLAY_NAME, PACKAGE_DESCRIPTION);
}

std::string version_text() { return fmt::format("{} {}\n", DISPLAY_NAME, PACKAGE_VERSION); }

std::optional<int> answer_command_line(const CommandLine& line, std::FILE* out, std::FILE* err) {
  switch (line.action) {
    case CommandLine::Action::run: return std::nullopt;
    case CommandLine::Action::help: std::fputs(usage_text().c_str(), out); return 0;
    case CommandLine::Action::version: std::fputs(version_text().c_str(), out); return 0;
    case CommandLine::Action::error:
      std::fputs(fmt::format("survane: {}\nTry 'survane --help' for more information.\n", line.error).c_str(), err);
      return 2;
  }
  return 2;
}

void manage_core_states(ShellHandle& app) {
  manage_state(app, std::make_shared<dante::Bridge>());
  manage_state(app, ip::discovery::IpState::create());
  manage_state(app, std::make_shared<audio::MonitorState>());
  manage_state(app, std::make_shared<survane::clock::discovery::ClockState>());
  manage_state(app, device::discovery::DeviceState::create());
}

std::unique_ptr<CommandHandler> make_core_handler(ShellHandle& app) {
  // Said at start, not only at the next save, which is when the file is
  // kept aside.
  if (auto damage = config::settings_damage()) model::log::warn(config::LOG_TARGET, "{}", *damage);
  // The states have to be managed before the handler exists, since the commands it serves work on
  // them through app.
  manage_core_states(app);
  return dispatch::make_handler(app);
}

ShutdownOutcome run_bounded(std::vector<ShutdownStage> stages, std::chrono::milliseconds bound) {
  // Shared with the step threads, which may outlive this call.
  struct Progress {
    std::mutex mutex;
    std::condition_variable cv;
    // One flag per step, guarded by mutex: elements of vector<bool> can share a byte, so even
    // writes to different flags would race without it.
    std::vector<bool> done;
  };
  // Fixed once for all stages: with a bound of 5000 ms and a first stage that takes 3200 ms, the
  // second has 1800 ms left.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ShutdownOutcome outcome;
  for (auto& stage : stages) {
    auto progress = std::make_shared<Progress>();
    progress->done.assign(stage.size(), false);
    bool all_started = true;
    for (std::size_t i = 0; i < stage.size(); ++i) {
      // Moves only run out of the step; name stays in stage, where the log line and the unfinished
      // list still read it. The body owns a share of progress, so a late step still writes to live
      // memory after this function has returned.
      auto body = [progress, i, run = std::move(stage[i].run)] {
        try {
          if (run) run();
        } catch (...) {
          // A stop that threw has ended all the same.
        }
        std::lock_guard lock(progress->mutex);
        progress->done[i] = true;
        progress->cv.notify_all();
      };
      auto started = model::spawn_detached(fmt::format("shutdown:{}", stage[i].name), std::move(body));
      if (!started.has_value()) {
        model::log::warn(LOG_TARGET, "shutdown: {} not started: {}", stage[i].name, started.error());
        all_started = false;
      }
    }
    std::unique_lock lock(progress->mutex);
    const auto all_done = [&] {
      return std::find(progress->done.begin(), progress->done.end(), false) == progress->done.end();
    };
    // A step that was not started would never set its flag, so the wait is skipped then. An empty
    // stage passes at once, and a stage found complete when the deadline strikes still counts as
    // done.
    if (all_started && progress->cv.wait_until(lock, deadline, all_done)) continue;
    outcome.all_stopped = false;
    // The lock is still held, so no flag changes while the list is built. A step whose thread
    // could not be started is listed too.
    for (std::size_t i = 0; i < stage.size(); ++i)
      if (!progress->done[i]) outcome.unfinished.push_back(stage[i].name);
    break;
  }
  if (!outcome.all_stopped)
    model::log::warn(LOG_TARGET, "shutdown: {} did not finish within {} ms", fmt::join(outcome.unfinished, ", "),
                     bound.count());
  return outcome;
}

namespace {

template <class T>
void add_stop(ShutdownStage& stage, model::AppHandle& app, std::string name) {
  // The step captures state by value and not app, because it runs after this function has
  // returned.
  if (auto state = app.state<T>()) stage.push_back({std::move(name), [state] { state->stop(); }});
}

}  // namespace

std::vector<ShutdownStage> core_shutdown_stages(model::AppHandle& app) {
  ShutdownStage stops;
  add_stop<ip::discovery::IpState>(stops, app, "ip discovery");
  add_stop<audio::MonitorState>(stops, app, "monitor");
  add_stop<survane::clock::discovery::ClockState>(stops, app, "clock discovery");
  add_stop<device::discovery::DeviceState>(stops, app, "device discovery");
  std::vector<ShutdownStage> stages{std::move(stops)};
  // After the stops, so that no discovery loop asks the bridge for a new
  // context while the contexts go.
  if (auto bridge = dante::of(app)) stages.push_back({{"dante::shutdown_all", [bridge] { bridge->shutdown_all(); }}});
  return stages;
}

void shutdown_within(std::vector<ShutdownStage> stages, std::chrono::milliseconds bound, int code) {
  if (!run_bounded(std::move(stages), bound).all_stopped) end_process(code);
}

void shutdown_core(model::AppHandle& app, int code) {
  shutdown_within(core_shutdown_stages(app), SHUTDOWN_BOUND, code);
}

void end_process(int code) {
  // _exit does not flush stdio buffers, so text still held in them would be lost without this.
  std::fflush(nullptr);
  // Always _exit, also after a complete shutdown: detached workers may
  // still run, and exit() would destroy statics (the log sink, the thread
  // registry) under them.
  ::_exit(code);
}

}  // namespace lib
