// Warnings that traffic from outside can repeat (a datagram refused at a
// table's cap, a description over its budget, a thread that could not be
// started for a flood of devices) are written at most once per interval.
// The next one written after a quiet spell carries how many were held back
// since the last one, so a flood shows as one line per interval with a
// count instead of one line per datagram.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "model/log.h"
#include "model/time.h"

namespace model::log {

// Least time between two lines of one throttled warning.
inline constexpr std::chrono::seconds WARN_INTERVAL{10};

// The decision alone, with "now" passed in. Safe to share between threads.
class Throttle {
 public:
  explicit Throttle(std::chrono::nanoseconds interval = WARN_INTERVAL) : interval_(interval) {}

  // One occurrence at `now`. When it is to be written: the number of
  // occurrences held back since the last one written (0 for the first),
  // and that count starts again. None when it is held back (and counted):
  // the last one written lies less than the interval before `now`.
  std::optional<std::uint64_t> pass(Instant now);

 private:
  std::mutex mutex_;
  std::chrono::nanoseconds interval_;
  std::optional<Instant> last_;  // the last occurrence written
  std::uint64_t held_ = 0;
};

// The text of a written occurrence: `text`, followed by
// " ({n} more suppressed)" when n were held back before it.
std::string with_suppressed(std::string text, std::uint64_t held);

// The process-wide throttle of one message: one per distinct (target,
// format text), so a call site needs no object of its own.
Throttle& throttle_for(std::string_view target, std::string_view format);

// A warning through `throttle` at monotonic time `now`. Nothing is counted
// or formatted while no sink takes warnings.
template <class... Args>
void warn_throttled(Throttle& throttle, Instant now, std::string_view target, fmt::format_string<Args...> f,
                    Args&&... args) {
  if (!enabled(Level::warn)) return;
  const auto held = throttle.pass(now);
  if (!held.has_value()) return;
  write(Level::warn, target, with_suppressed(fmt::format(f, std::forward<Args>(args)...), *held));
}

// The same through the process-wide throttle of this message, at
// model::mono_now().
template <class... Args>
void warn_throttled(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(Level::warn)) return;
  const fmt::string_view text = f;
  warn_throttled(throttle_for(target, std::string_view(text.data(), text.size())), mono_now(), target, f,
                 std::forward<Args>(args)...);
}

}  // namespace model::log
