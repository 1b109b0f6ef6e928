// The stream table: every stream that discovery currently knows, of all
// protocols and interfaces, keyed by the stream's id, capped at 4000
// entries and at 32 MiB of session description text, aged by the stream
// time-to-live. Shared by reference counting between the discovery state
// and its threads; every operation holds the table's one mutex for its
// whole work and calls nothing outside the table meanwhile.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "model/log.h"
#include "model/records.h"
#include "model/time.h"

namespace ip::discovery {

// Stream time-to-live in whole seconds of a new table, and the range that
// set_stream_ttl_secs keeps it in.
constexpr std::uint64_t STREAM_TTL_SECS = 300;
constexpr std::uint64_t STREAM_TTL_MIN_SECS = 120;
constexpr std::uint64_t STREAM_TTL_MAX_SECS = 600;

struct Entry {
  // The record as last stored, but for its description: info.sdp is always
  // empty inside the table, the text is in `sdp`.
  model::StreamInfo info;
  // Monotonic instant of the last store or refresh; drives the ageing
  // (info.lastSeenMs is only shown).
  model::Instant seen;
  // The description text, null for none. Shared, not copied, with the
  // publications being written from the table, so a publication holds the
  // table's lock only to copy the small fields.
  std::shared_ptr<const std::string> sdp;
  // When the last description offered for this entry was kept out of the
  // budget: a fingerprint of that text, so that the same text offered
  // again is known as no change; 0 otherwise.
  std::size_t withheld_sdp = 0;
};

class Store {
 public:
  // The map key always equals the id of the record stored under it.
  using Map = std::unordered_map<std::string, Entry>;

  static constexpr std::size_t CAP = 4000;
  // Most bytes of description text (info.sdp) that all entries hold
  // together. A plant's descriptions take a few MiB; this keeps a flood of
  // huge descriptions from multiplying through every publication.
  static constexpr std::size_t SDP_BUDGET = 32 * 1024 * 1024;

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
  // replaced. A description that would take the table past SDP_BUDGET is
  // kept out (the record is stored without it, with a warning); what the
  // change tells is the same. Warnings are written at most once per
  // model::log::WARN_INTERVAL each. Without `now`, model::mono_now().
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

  // Bytes of description text the entries hold now.
  std::size_t sdp_bytes() const;

  // Only inside with_lock, on an entry of this table: gives the entry the
  // description `text` when every entry's descriptions together then stay
  // within SDP_BUDGET, and true. Otherwise the entry holds none (an older
  // one goes too, as the record no longer follows it), it notes `text` as
  // withheld, and false. Descriptions in the table change only through
  // this call, so sdp_bytes() stays true.
  bool hold_sdp_locked(Entry& entry, std::string text);

  // True when `text` is the description last kept out of `entry`.
  static bool withheld(const Entry& entry, std::string_view text);

  // The description text of an entry ("" for none).
  static std::string_view sdp_of(const Entry& entry);

  // A whole copy of the record of an entry, description included.
  static model::StreamInfo record_of(const Entry& entry);

  // The throttled warning for a description kept out; call with no lock
  // held.
  void warn_sdp_withheld(std::string_view id, std::size_t size, model::Instant now);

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
  // Guarded by mutex_.
  std::size_t sdp_bytes_ = 0;
  model::log::Throttle cap_warning_;
  model::log::Throttle sdp_warning_;
};

}  // namespace ip::discovery
