#include "model/log_throttle.h"

#include <map>
#include <memory>
#include <utility>

namespace model::log {

std::optional<std::uint64_t> Throttle::pass(Instant now) {
  std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex);
  auto key = std::pair<std::string, std::string>(target, format);
  auto it = throttles.find(key);
  if (it == throttles.end()) it = throttles.emplace(std::move(key), std::make_unique<Throttle>()).first;
  return *it->second;
}

}  // namespace model::log
