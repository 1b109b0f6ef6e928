#include "lib/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "audio/monitor.h"
#include "clock/discovery.h"
#include "dante/dante.h"
#include "device/discovery.h"
#include "ip/discovery/state.h"
#include "lib/dispatch.h"

namespace shell {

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
    case CommandLine::Action::run:
      return std::nullopt;
    case CommandLine::Action::help:
      std::fputs(usage_text().c_str(), out);
      return 0;
    case CommandLine::Action::version:
      std::fputs(version_text().c_str(), out);
      return 0;
    case CommandLine::Action::error:
      std::fputs(fmt::format("survane: {}\nTry 'survane --help' for more information.\n", line.error).c_str(), err);
      return 2;
  }
  return 2;
}

void manage_core_states(ShellHandle& app) {
  manage_state(app, ip::discovery::IpState::create());
  manage_state(app, std::make_shared<audio::MonitorState>());
  manage_state(app, std::make_shared<survane::clock::discovery::ClockState>());
  manage_state(app, device::discovery::DeviceState::create());
}

std::unique_ptr<CommandHandler> make_core_handler(ShellHandle& app) {
  manage_core_states(app);
  return dispatch::make_handler(app);
}

void shutdown_core() { dante::shutdown_all(); }

void end_process(int code) {
  std::fflush(nullptr);
  // Threads of the state objects may still run and use them; exit() would
  // destroy statics under them, so the process ends here at once.
  ::_exit(code);
}

}  // namespace shell
