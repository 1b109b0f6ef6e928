/*
 * Routes diagnostics to one process-wide sink and limits how often repeated warnings are written.
 * set_sink swaps the sink under sink_mutex and mirrors its state into two atomics, so that enabled
 * can turn a message away without locking; write then holds the lock just long enough to share the
 * sink, and calls it. CaptureSink puts itself in that slot for its lifetime. Throttle decides
 * whether an occurrence is written, and throttle_for keeps one Throttle per message.
 */
#include "model/log.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <utility>
#include <memory>

namespace model::log {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> sink;  // guarded by sink_mutex
std::atomic<bool> attached{false};
std::atomic<int> max_level{static_cast<int>(Level::trace)};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::error: return "error";
    case Level::warn: return "warn";
    case Level::info: return "info";
    case Level::debug: return "debug";
    case Level::trace: return "trace";
  }
  return "?";
}

std::optional<Level> parse_level(std::string_view name) {
  for (Level l : {Level::error, Level::warn, Level::info, Level::debug, Level::trace})
    if (name == level_name(l)) return l;
  return std::nullopt;
}

Sink set_sink(Sink next, Level max) {
  std::lock_guard lock(sink_mutex);
  Sink previous = sink ? *sink : Sink{};
  max_level.store(static_cast<int>(max));
  // Must come before next is moved from below, since a moved-from function no longer tells whether
  // one was given.
  attached.store(static_cast<bool>(next));
  sink = next ? std::make_shared<const Sink>(std::move(next)) : nullptr;
  return previous;
}

bool enabled(Level level) {
  // Level runs from error (0) to trace (4), so a larger number is less severe: with info (2) as
  // the maximum, warn (1) passes and debug (3) does not. Relaxed loads are enough for a quick
  // filter, because write reads the sink itself under the lock.
  return attached.load(std::memory_order_relaxed) &&
         static_cast<int>(level) <= max_level.load(std::memory_order_relaxed);
}

Sink stream_sink(std::FILE* out) {
  return [out](Level level, std::string_view target, std::string_view text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    // Only the part within the second, as strftime prints whole seconds: 1500 ms after the epoch
    // shows second 1 and .500.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string name(level_name(level));
    // Relies on the level names being lower-case ASCII: 'w' (119) - 97 + 65 gives 'W' (87).
    for (auto& c : name) c = static_cast<char>(c - 'a' + 'A');
    // One write per line, so that lines of two threads never interleave.
    const std::string line = fmt::format("{}.{:03}Z {} {}: {}\n", stamp, ms, name, target, text);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
  };
}

bool attach_from_env(const char* value, std::FILE* err) {
  if (value == nullptr || value[0] == '\0') return false;
  const auto level = parse_level(value);
  if (!level.has_value()) {
    std::fputs(fmt::format("survane: SURVANE_LOG='{}' is not one of error, warn, info, debug, trace; "
                           "no diagnostics\n",
                           value)
                   .c_str(),
               err);
    return false;
  }
  set_sink(stream_sink(err), *level);
  return true;
}

void write(Level level, std::string_view target, std::string_view text) {
  std::shared_ptr<const Sink> current;
  {
    std::lock_guard lock(sink_mutex);
    // Shared ownership keeps the sink alive through the call below even when another thread
    // replaces it meanwhile.
    current = sink;
  }
  // The sink runs outside the lock so that it may log or swap sinks itself.
  if (current) (*current)(level, target, text);
}

CaptureSink::CaptureSink() {
  previous_ = set_sink([this](Level level, std::string_view target, std::string_view text) {
    std::lock_guard lock(mutex_);
    // The views need not outlive the call, so the record owns copies.
    records_.push_back(Record{level, std::string(target), std::string(text)});
  });
}

CaptureSink::~CaptureSink() { set_sink(std::move(previous_)); }

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

bool CaptureSink::has(Level level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.level == level && r.text == text) return true;
  return false;
}

bool CaptureSink::contains(std::string_view fragment) const {
  std::lock_guard lock(mutex_);
  for (const auto& r : records_)
    if (r.text.find(fragment) != std::string::npos) return true;
  return false;
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

std::optional<std::uint64_t> Throttle::pass(Instant now) {
  std::lock_guard lock(mutex_);
  // Held occurrences leave last_ alone, so a steady flood still gets a line per interval. With 10
  // s between lines: 0 s returns 0, 3 s and 7 s are held, 10 s returns 2.
  if (last_.has_value() && now - *last_ < interval_) {
    ++held_;
    return std::nullopt;
  }
  last_ = now;
  return std::exchange(held_, 0);
}

std::string with_suppressed(std::string text, std::uint64_t held) {
  if (held > 0) text += fmt::format(" ({} more suppressed)", held);
  return text;
}

Throttle& throttle_for(std::string_view target, std::string_view format) {
  // Keys are the call sites' literal texts, so the map holds one entry per
  // call site in the program and never grows with traffic. Entries are
  // never removed, so the references stay valid.
  static std::mutex mutex;
  static std::map<std::pair<std::string, std::string>, std::unique_ptr<Throttle>, std::less<>> throttles;
  // Covers lookup and insertion together, so two threads that meet a message first at the same
  // moment get the same Throttle, whose own mutex guards it after the return.
  std::lock_guard lock(mutex);
  auto key = std::pair<std::string, std::string>(target, format);
  auto it = throttles.find(key);
  if (it == throttles.end()) it = throttles.emplace(std::move(key), std::make_unique<Throttle>()).first;
  return *it->second;
}

}  // namespace model::log
