#include "model/log.h"

#include <atomic>
#include <memory>

namespace diag {
namespace {

std::mutex sink_mutex;
std::shared_ptr<const Sink> sink;  // guarded by sink_mutex
std::atomic<bool> attached{false};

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

Sink set_sink(Sink next) {
  std::lock_guard lock(sink_mutex);
  Sink previous = sink ? *sink : Sink{};
  attached.store(static_cast<bool>(next));
  sink = next ? std::make_shared<const Sink>(std::move(next)) : nullptr;
  return previous;
}

bool enabled() { return attached.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view text) {
  std::shared_ptr<const Sink> current;
  {
    std::lock_guard lock(sink_mutex);
    current = sink;
  }
  // The sink runs outside the lock so that it may log or swap sinks itself.
  if (current) (*current)(level, target, text);
}

CaptureSink::CaptureSink() {
  previous_ = set_sink([this](Level level, std::string_view target, std::string_view text) {
    std::lock_guard lock(mutex_);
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

}  // namespace diag
