/*
 * A single timed check on a detached thread decides whether start-up succeeded: install hands the
 * name and delay to watchdog, which reads MAIN_SHOWN after sleeping and either returns or prints
 * message's text and ends the process.
 */
#include "lib/startup_guard.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "model/thread.h"

namespace startup_guard {

std::atomic<bool> MAIN_SHOWN{false};

std::string message(std::string_view display_name, long long secs) {
  return fmt::format(
      "{} could not bring up its window within {} seconds and will close.\n\n"
      "Please start it again. If this keeps happening, check that {} is installed and working.",
      display_name, secs, WEB_ENGINE);
}

void install(std::string_view display_name, std::chrono::milliseconds delay) {
  // The view may dangle once the caller returns, while the thread still needs the name after its
  // sleep.
  std::string name(display_name);
  (void)model::spawn_detached("startup-watchdog", [name = std::move(name), delay] { watchdog(name, delay); });
}

void watchdog(std::string display_name, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  if (MAIN_SHOWN.load(std::memory_order_acquire)) return;
  // The cast truncates: 45000 ms is reported as 45 seconds, 1500 ms as 1.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(delay).count();
  const std::string text = message(display_name, secs) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  // _Exit is not required to flush stdio buffers, so the text is pushed out first.
  std::fflush(stderr);
  // _Exit: the main thread is inside the toolkit's loop; running static
  // destructors under it from this thread would race with it.
  std::_Exit(5);
}

}  // namespace startup_guard
