// Rate limits and back-off by key, on monotonic time: "start this key at
// most once per interval" (periodic queries, admission attempts) and "after
// a failure, wait an interval before the next try" (a context that would
// not open). The interval is given with each question, so one key can be
// held to a short interval while unresolved and a long one after. Not
// locked: the owner holds its lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <limits>
#include <unordered_map>

#include "model/time.h"

namespace model {

template <class K>
class RateLimit {
 public:
  // At most `cap` keys are kept: recording a new key in a full table first
  // drops the keys whose interval has passed, then, when none had, the
  // oldest.
  explicit RateLimit(std::size_t cap = std::numeric_limits<std::size_t>::max()) : cap_(cap) {}

  // True when `key` last started (or failed) less than `interval` before
  // `now`; a stamp later than `now` holds too.
  bool waiting(const K& key, Instant now, std::chrono::nanoseconds interval) const {
    const auto it = at_.find(key);
    return it != at_.end() && now - it->second < interval;
  }

  // False, changing nothing, while `key` is waiting; otherwise records `now`
  // for it and gives true.
  bool try_start(const K& key, Instant now, std::chrono::nanoseconds interval) {
    if (waiting(key, now, interval)) return false;
    note(key, now, interval);
    return true;
  }

  // Records `now` for `key` (a failure to wait after); `interval` decides
  // which keys a full table may drop.
  void note(const K& key, Instant now, std::chrono::nanoseconds interval) {
    if (const auto it = at_.find(key); it != at_.end()) {
      it->second = now;
      return;
    }
    if (at_.size() >= cap_) make_room(now, interval);
    at_.emplace(key, now);
  }

  // Forgets `key`: its next try may start at once (after a success).
  void reset(const K& key) { at_.erase(key); }
  void clear() { at_.clear(); }
  // Recorded, waiting or not.
  bool contains(const K& key) const { return at_.contains(key); }
  std::size_t size() const { return at_.size(); }

 private:
  void make_room(Instant now, std::chrono::nanoseconds interval) {
    std::erase_if(at_, [&](const auto& kv) { return now - kv.second >= interval; });
    if (at_.size() < cap_ || at_.empty()) return;
    auto oldest = at_.begin();
    for (auto it = at_.begin(); it != at_.end(); ++it)
      if (it->second < oldest->second) oldest = it;
    at_.erase(oldest);
  }

  std::size_t cap_;
  std::unordered_map<K, Instant> at_;
};

}  // namespace model
