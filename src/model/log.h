// Levelled diagnostics facade. Every message carries a target (a module
// path below "sonavel_survane_lib") and a level. No sink is attached by
// default, so nothing is formatted or printed; tests attach a CaptureSink,
// and SURVANE_LOG attaches a sink on the standard error stream.
#pragma once

#include <fmt/format.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
