// The device table behind the Devices view: one entry per web page, keyed
// by its URL (which is also the record's id), stamped with the monotonic
// time of its last sighting.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/macfilter.h"
#include "model/log.h"
#include "model/records.h"
#include "model/time.h"

namespace device::discovery {

// A device not seen for this long (whole seconds) leaves the table.
inline constexpr std::chrono::seconds DEVICE_TTL{120};
// Entries at most: a plant has a few hundred devices with a web page, and
// one responder announcing thousands must not grow the table further.
inline constexpr std::size_t DEVICE_TABLE_CAP = 1024;
// Pages of one address at most: a device serves one or two (HTTP and
// HTTPS), while one responder announcing thousands of services of its own
// address would otherwise fill the table and shut real devices out.
inline constexpr std::size_t DEVICE_PAGES_PER_ADDRESS = 16;

struct Entry {
  model::DeviceInfo info;
  model::Instant seen;  // monotonic time of the last sighting
  // Admitted without the MAC filter (a marked service or a stream sender);
  // such entries survive the MAC-filter purge.
  bool own = false;
};

class Store {
 public:
  // Inserts or replaces the entry under info.id, stamped `now`. True when
  // the id was not in the table. A new id in a full table (DEVICE_TABLE_CAP)
  // first prunes at `now`; when still full it is refused (false), with the
  // warning "device table full ({cap} entries): refusing {url}" written once
  // until the table has room again. A new id whose address (info.ip, when
  // set) already has DEVICE_PAGES_PER_ADDRESS entries is refused too, with
  // a warning at most once per interval.
  bool upsert(model::DeviceInfo info, bool own, model::Instant now);
  bool upsert(model::DeviceInfo info, bool own) { return upsert(std::move(info), own, model::mono_now()); }

  // Renews `seen` of a known URL and changes nothing else; false when the
  // URL is not in the table.
  bool touch(const std::string& url, model::Instant now);

  // Removes every entry seen DEVICE_TTL (whole seconds) or more before
  // `now`. True when the number of entries changed.
  bool prune(model::Instant now);

  // Removes every entry whose nic is not empty and not one of `nics`. True
  // when anything was removed.
  bool retain_nics(const std::vector<std::string>& nics);

  // With a non-empty filter, removes every entry without `own` whose mac is
  // not a MAC address or matches no filter prefix. True when anything was
  // removed; an empty filter removes nothing.
  bool purge_unlisted(const macfilter::MacFilter& filter);

  // Copies of all records sorted by name, ties by id, both as bytes.
  std::vector<model::DeviceInfo> all() const;

  // A copy of one entry, for inspection.
  std::optional<Entry> find(const std::string& url) const;
  std::size_t size() const;

 private:
  bool prune_locked(model::Instant now);

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  bool full_logged_ = false;
  model::log::Throttle throttle_;  // the per-address refusal's warning
};

}  // namespace device::discovery
