// The stream table: every stream that discovery currently knows, of all
// protocols and interfaces, keyed by the stream's id, capped at 4000
// entries, aged by the stream time-to-live. Shared by reference counting
// between the discovery state and its threads; every operation holds the
// table's one mutex for its whole work and calls nothing outside the
// table meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/records.h"
#include "model/time.h"

namespace ip::discovery {

// Stream time-to-live in whole seconds of a new table, and the range that
// set_stream_ttl_secs keeps it in.
constexpr std::uint64_t STREAM_TTL_SECS = 300;
constexpr std::uint64_t STREAM_TTL_MIN_SECS = 120;
constexpr std::uint64_t STREAM_TTL_MAX_SECS = 600;

struct Entry {
  model::StreamInfo info;
  // Monotonic instant of the last store or refresh; drives the ageing
  // (info.lastSeenMs is only shown).
  model::Instant seen;
};

class Store {
 public:
  // The map key always equals the id of the record stored under it.
  using Map = std::unordered_map<std::string, Entry>;

  static constexpr std::size_t CAP = 4000;

  // Copies of all records, sorted by id byte for byte.
  std::vector<model::StreamInfo> all() const;

  // Copies of the records of one protocol, sorted by name byte for byte
  // (stable; equal names keep the map's arbitrary order).
  std::vector<model::StreamInfo> by_protocol(model::Protocol protocol) const;

  // A copy of the record with this id, or none.
  std::optional<model::StreamInfo> find(std::string_view id) const;

  // Stores `record` under its id with seen = now, replacing any entry
  // there. True when the update changed what the user sees: a new id, or
  // a different channel count, destination, name or legs. At the cap a new
  // id is dropped with a warning and false; existing ids are always
  // replaced. Without `now`, model::mono_now().
  bool upsert(model::StreamInfo record, model::Instant now);
  bool upsert(model::StreamInfo record);

  // Sets the table's time-to-live to `secs` clamped to 120..600; returns
  // the value set. The next age_out uses it.
  std::uint64_t set_stream_ttl_secs(std::uint64_t secs);
  // The time-to-live in whole seconds; STREAM_TTL_SECS until set.
  std::uint64_t stream_ttl_secs() const;

  // Removes every entry whose seen lies the time-to-live or more before
  // `now`; true when at least one went. Without `now`, model::mono_now().
  bool age_out(model::Instant now);
  bool age_out();

  // Removes the entry with this id (a deleted SAP announcement); true when
  // one was there.
  bool remove(std::string_view id);

  // Keeps only the entries whose nic is empty or equals one of `names`
  // byte for byte; true when the entry count changed.
  bool purge_nics(const std::vector<std::string>& names);

  std::size_t size() const;

  // Runs `fn(Map&)` under the table's lock and returns its result: the way
  // the table's further operations (the Dante and RAVENNA merges) work on
  // the entries in place. `fn` must not call back into the Store, block on
  // the network or emit events.
  template <class Fn>
  auto with_lock(Fn&& fn) -> std::invoke_result_t<Fn&, Map&> {
    std::lock_guard lock(mutex_);
    return fn(map_);
  }
  template <class Fn>
  auto with_lock(Fn&& fn) const -> std::invoke_result_t<Fn&, const Map&> {
    std::lock_guard lock(mutex_);
    return fn(static_cast<const Map&>(map_));
  }

 protected:
  // Guards map_. Members added to this class for the merge operations take
  // it exactly like the ones above.
  mutable std::mutex mutex_;
  Map map_;

 private:
  // Set by the command thread and read by the listeners; needs no lock.
  std::atomic<std::uint64_t> ttl_secs_{STREAM_TTL_SECS};
};

}  // namespace ip::discovery
