/*
 * Keeps a mutex-guarded map from URL to device record and last sighting. Each public operation
 * that touches the map holds the lock for its whole check and change, and the removals compare the
 * entry count before and after to tell the caller whether the table changed. The limits on total
 * size and on pages per address apply to new ids only; a known id is replaced regardless.
 */
#include "device/store.h"

#include <algorithm>
#include <utility>

#include "device/admission.h"
#include "model/log.h"

namespace device::discovery {

bool Store::upsert(model::DeviceInfo info, bool own, model::Instant now) {
  std::lock_guard lock(mutex_);
  if (entries_.size() >= DEVICE_TABLE_CAP && !entries_.contains(info.id)) {
    prune_locked(now);
    if (entries_.size() >= DEVICE_TABLE_CAP) {
      // std::exchange returns the old flag, so only the first refusal of a full spell is logged.
      if (!std::exchange(full_logged_, true))
        model::log::warn(LOG_TARGET, "device table full ({} entries): refusing {}", DEVICE_TABLE_CAP, info.url);
      return false;
    }
  }
  if (!info.ip.empty() && !entries_.contains(info.id)) {
    const auto same = static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [&](const auto& e) { return e.second.info.ip == info.ip; }));
    if (same >= DEVICE_PAGES_PER_ADDRESS) {
      model::log::warn_throttled(throttle_, now, LOG_TARGET, "device table: {} already has {} pages: refusing {}",
                                 info.ip, same, info.url);
      return false;
    }
  }
  // Re-arms the warning only if a slot stays free after this insert: with a cap of 1024, that is
  // 1022 entries or fewer before it.
  if (entries_.size() + 1 < DEVICE_TABLE_CAP) full_logged_ = false;
  // The key is copied first because info is moved from in the next statement.
  std::string id = info.id;
  auto [it, inserted] = entries_.insert_or_assign(std::move(id), Entry{std::move(info), now, own});
  (void)it;
  return inserted;
}

bool Store::touch(const std::string& url, model::Instant now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return false;
  it->second.seen = now;
  return true;
}

bool Store::prune(model::Instant now) {
  std::lock_guard lock(mutex_);
  return prune_locked(now);
}

// The caller must hold mutex_, which is not recursive; upsert calls this with the lock already
// taken.
bool Store::prune_locked(model::Instant now) {
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& kv) {
    // The cast drops fractions: 119.9 s counts as 119 and the entry stays, 120.0 s removes it.
    return std::chrono::duration_cast<std::chrono::seconds>(now - kv.second.seen) >= DEVICE_TTL;
  });
  return entries_.size() != before;
}

bool Store::retain_nics(const std::vector<std::string>& nics) {
  std::lock_guard lock(mutex_);
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& kv) {
    const std::string& nic = kv.second.info.nic;
    return !nic.empty() && std::find(nics.begin(), nics.end(), nic) == nics.end();
  });
  return entries_.size() != before;
}

bool Store::purge_unlisted(const macfilter::MacFilter& filter) {
  if (filter.empty()) return false;
  std::lock_guard lock(mutex_);
  const std::size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& kv) {
    // Tested before the MAC is parsed, so an own entry without a valid MAC is kept too.
    if (kv.second.own) return false;
    const auto mac = parse_mac_str(kv.second.info.mac);
    return !mac.has_value() || filter.match(*mac) == nullptr;
  });
  return entries_.size() != before;
}

std::vector<model::DeviceInfo> Store::all() const {
  std::vector<model::DeviceInfo> out;
  {
    std::lock_guard lock(mutex_);
    out.reserve(entries_.size());
    for (const auto& [id, entry] : entries_) out.push_back(entry.info);
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(out.begin(), out.end(), [](const model::DeviceInfo& a, const model::DeviceInfo& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.id < b.id;
  });
  return out;
}

std::optional<Entry> Store::find(const std::string& url) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(url);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t Store::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace device::discovery
