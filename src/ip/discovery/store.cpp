/*
 * Stores, looks up, sorts and expires stream records in a hash map that threads share through one
 * mutex. Each record is split on the way in: upsert moves its description to hold_sdp_locked,
 * which charges the text to a shared byte count, and record_of joins the two again for the
 * readers. Whatever erases an entry must first deduct its text from that count, or the room left
 * in the budget would shrink for good.
 */
#include "ip/discovery/store.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "model/log.h"

namespace ip::discovery {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::ip::discovery";

// What the user sees of a stream: an update that changes none of these
// fields refreshes silently.
bool same_for_user(const model::StreamInfo& a, const model::StreamInfo& b) {
  // Rate, port, codec or description may differ and this still says equal; upsert stores the new
  // record all the same and just reports no change.
  return a.channels == b.channels && a.destination == b.destination && a.name == b.name && a.legs == b.legs;
}

}  // namespace

std::vector<model::StreamInfo> Store::all() const {
  std::lock_guard lock(mutex_);
  // Sort pointers, then copy once in order: moving whole records around in
  // the sort would cost as much as the copy itself.
  std::vector<const Entry*> order;
  order.reserve(map_.size());
  for (const auto& [id, entry] : map_) order.push_back(&entry);
  // std::string compares as unsigned bytes (char_traits<char>::compare is
  // memcmp), so this is the byte order; ids are unique, so the order is total.
  std::sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->info.id < b->info.id; });
  std::vector<model::StreamInfo> out;
  out.reserve(order.size());
  for (const auto* entry : order) out.push_back(record_of(*entry));
  return out;
}

std::vector<model::StreamInfo> Store::by_protocol(model::Protocol protocol) const {
  std::lock_guard lock(mutex_);
  std::vector<const Entry*> order;
  for (const auto& [id, entry] : map_) {
    if (entry.info.protocol == protocol) order.push_back(&entry);
  }
  // Stable: records of equal name keep the map's order.
  std::stable_sort(order.begin(), order.end(),
                   [](const Entry* a, const Entry* b) { return a->info.name < b->info.name; });
  std::vector<model::StreamInfo> out;
  out.reserve(order.size());
  for (const auto* entry : order) out.push_back(record_of(*entry));
  return out;
}

std::optional<model::StreamInfo> Store::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(std::string(id));
  if (it == map_.end()) return std::nullopt;
  return record_of(it->second);
}

bool Store::upsert(model::StreamInfo record) { return upsert(std::move(record), model::mono_now()); }

bool Store::upsert(model::StreamInfo record, model::Instant now) {
  const std::string id = record.id;
  const std::size_t sdp_size = record.sdp.size();
  bool changed = true;
  bool held = true;
  {
    std::lock_guard lock(mutex_);
    auto it = map_.find(id);
    if (it != map_.end()) {
      // Compared before the record is overwritten below; a new id keeps the initial true.
      changed = !same_for_user(it->second.info, record);
    } else if (map_.size() < CAP) {
      it = map_.emplace(id, Entry{}).first;
    }
    if (it != map_.end()) {
      Entry& entry = it->second;
      // The record as offered, with its description as the budget allowed.
      held = hold_sdp_locked(entry, std::move(record.sdp));
      // A moved-from string has unspecified content, and info.sdp must be empty inside the table.
      record.sdp = std::string();
      // Replaces the whole record, so fields merged in from elsewhere survive only if the offered
      // record carries them.
      entry.info = std::move(record);
      entry.seen = now;
      if (held) return changed;
    }
  }
  // Warnings are written with the lock released.
  if (!held) {
    warn_sdp_withheld(id, sdp_size, now);
    return changed;
  }
  // Reached only by a new id at the cap. It has its own throttle, so a recent description warning
  // does not silence it.
  model::log::warn_throttled(cap_warning_, now, LOG_TARGET,
                             "ip::Store: dropping new entry {} — at cap of {} (flapping/flooding source?)", id, CAP);
  return false;
}

bool Store::hold_sdp_locked(Entry& entry, std::string text) {
  // The old text is given back first, so a replacement may use its room. With 33554000 bytes held,
  // 1000 of them this entry's, only 432 are free, but after the deduction 1432 are, and a new text
  // of 1200 fits.
  sdp_bytes_ -= sdp_of(entry).size();
  entry.sdp.reset();
  // The subtraction cannot wrap, as sdp_bytes_ never exceeds the budget; an empty text passes even
  // when the table is full.
  if (text.size() > SDP_BUDGET - sdp_bytes_) {
    // Setting the lowest bit keeps the fingerprint from being 0, which means nothing withheld: a
    // hash of 6 is noted as 7, and withheld() applies the same step.
    entry.withheld_sdp = std::hash<std::string_view>{}(text) | 1;
    return false;
  }
  sdp_bytes_ += text.size();
  if (!text.empty()) entry.sdp = std::make_shared<const std::string>(std::move(text));
  entry.withheld_sdp = 0;
  return true;
}

bool Store::withheld(const Entry& entry, std::string_view text) {
  return entry.withheld_sdp != 0 && !entry.sdp && entry.withheld_sdp == (std::hash<std::string_view>{}(text) | 1);
}

std::string_view Store::sdp_of(const Entry& entry) { return entry.sdp ? std::string_view(*entry.sdp) : ""; }

model::StreamInfo Store::record_of(const Entry& entry) {
  model::StreamInfo out = entry.info;
  if (entry.sdp) out.sdp = *entry.sdp;
  return out;
}

void Store::warn_sdp_withheld(std::string_view id, std::size_t size, model::Instant now) {
  model::log::warn_throttled(sdp_warning_, now, LOG_TARGET,
                             "ip::Store: description of {} ({} bytes) kept out — descriptions held reach the "
                             "budget of {} bytes (flooding source?)",
                             id, size, SDP_BUDGET);
}

std::size_t Store::sdp_bytes() const {
  std::lock_guard lock(mutex_);
  return sdp_bytes_;
}

std::uint64_t Store::set_stream_ttl_secs(std::uint64_t secs) {
  const auto clamped = std::clamp(secs, STREAM_TTL_MIN_SECS, STREAM_TTL_MAX_SECS);
  // Relaxed order is enough because no other data is published through this value.
  ttl_secs_.store(clamped, std::memory_order_relaxed);
  return clamped;
}

std::uint64_t Store::stream_ttl_secs() const { return ttl_secs_.load(std::memory_order_relaxed); }

bool Store::age_out() { return age_out(model::mono_now()); }

bool Store::age_out(model::Instant now) {
  std::lock_guard lock(mutex_);
  // Read from an atomic, so this call does not take the mutex that is already held here.
  const auto ttl = std::chrono::seconds(static_cast<std::int64_t>(stream_ttl_secs()));
  const auto before = map_.size();
  std::erase_if(map_, [&](const auto& item) {
    // An entry exactly at the limit goes: with 300 seconds, one seen 299 seconds ago stays and one
    // seen 300 seconds ago is removed.
    if (now - item.second.seen < ttl) return false;
    sdp_bytes_ -= sdp_of(item.second).size();
    return true;
  });
  return map_.size() < before;
}

bool Store::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(std::string(id));
  if (it == map_.end()) return false;
  sdp_bytes_ -= sdp_of(it->second).size();
  map_.erase(it);
  return true;
}

bool Store::purge_nics(const std::vector<std::string>& names) {
  std::lock_guard lock(mutex_);
  const auto before = map_.size();
  std::erase_if(map_, [&](const auto& item) {
    const auto& nic = item.second.info.nic;
    // With no names given, only entries without a nic remain.
    if (nic.empty() || std::find(names.begin(), names.end(), nic) != names.end()) return false;
    sdp_bytes_ -= sdp_of(item.second).size();
    return true;
  });
  return map_.size() != before;
}

std::size_t Store::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

}  // namespace ip::discovery
