// Entry of the application: the web-view shell with its embedded page and
// the core's state objects and command dispatcher.
#include <chrono>
#include <cstdlib>

#include "lib/run.h"
#include "lib/webview/app.h"
#include "model/log.h"
#include "model/memory.h"

int main(int argc, char** argv) {
  // --help, --version and unknown options end here, before any window,
  // single-instance hand-over or network activity.
  if (auto code = lib::answer_command_line(lib::parse_command_line(argc, argv), stdout, stderr))
    lib::end_process(*code);
  model::log::attach_from_env(std::getenv("SURVANE_LOG"), stderr);
  model::keep_freed_heap();
  auto options = lib::webview::options_from_args(argc, argv);
#ifdef SURVANE_STARTUP_GUARD_MS
  // Window tests build a variant with a short guard delay.
  options.guard_delay = std::chrono::milliseconds(SURVANE_STARTUP_GUARD_MS);
#endif
  options.assets = lib::assets::embedded();
  options.make_handler = lib::make_core_handler;
  options.on_exit = lib::shutdown_core;
  lib::end_process(lib::webview::run(std::move(options), argc, argv));
}
