// Levelled diagnostics facade. Every message carries a target (a module
// path below "sonavel_survane_lib") and a level. No sink is attached by
// default, so nothing is formatted or printed; tests attach a CaptureSink,
// and SURVANE_LOG attaches a sink on the standard error stream.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/time.h"

namespace model::log {

enum class Level { error, warn, info, debug, trace };

std::string_view level_name(Level level);

using Sink = std::function<void(Level, std::string_view target, std::string_view text)>;

// "error", "warn", "info", "debug" or "trace" (as level_name gives them);
// nullopt for any other text.
std::optional<Level> parse_level(std::string_view name);

// Installs the process-wide sink (an empty function removes it) for
// messages at `max` and more severe, and returns the previous sink.
Sink set_sink(Sink sink, Level max = Level::trace);

// True while a sink is attached that takes messages at this level;
// callers never need to test it.
bool enabled(Level level = Level::error);

// A sink that writes one line per message to `out`:
// "{UTC time, milliseconds} {LEVEL} {target}: {text}".
Sink stream_sink(std::FILE* out);

// For the value of SURVANE_LOG: a level name attaches stream_sink(err) at
// that level and gives true; null or empty attaches nothing and gives
// false; any other value attaches nothing, says so on `err` and gives
// false.
bool attach_from_env(const char* value, std::FILE* err);

void write(Level level, std::string_view target, std::string_view text);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::error, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::warn, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::info, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::debug, target, f, std::forward<Args>(args)...);
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  log(Level::trace, target, f, std::forward<Args>(args)...);
}

// ---- Throttled warnings ----------------------------------------------------
//
// Warnings that traffic from outside can repeat (a datagram refused at a
// table's cap, a description over its budget, a thread that could not be
// started for a flood of devices) are written at most once per interval.
// The next one written after a quiet spell carries how many were held back
// since the last one, so a flood shows as one line per interval with a
// count instead of one line per datagram.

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

struct Record {
  Level level;
  std::string target;
  std::string text;
};

// Attaches itself as the sink for its lifetime and keeps every record; the
// previous sink is restored on destruction.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // True when some record has this level and exactly this text.
  bool has(Level level, std::string_view text) const;
  // True when some record's text contains the fragment.
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  Sink previous_;
};

}  // namespace model::log
