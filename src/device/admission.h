// Device admission: for one IPv4 address, decide whether a device with a
// web page is listed, and write it into the device table.
//
// The job looks the MAC up in the ARP table, checks it against the
// MAC-prefix allow-list, recognises devices of the product family by the
// marker "sonavel aoip" in their DNS-SD TXT text, names the vendor (filter
// group, marker, or the web page's title and body), probes TCP 443 and 80
// when the address came without a service (a stream sender), and sends
// "devices" when it added a URL. Jobs run on detached threads named
// "dev-consider:{address}"; a 45 s rate limit per key keeps them from
// repeating, and at most MAX_ADMISSIONS_IN_FLIGHT run at once, so a flood
// of sender addresses (spoofed SAP sources) cannot start threads and `arp`
// runs without end. The attempt map and the MAC and vendor caches are
// bounded and aged. Diagnostics go to "sonavel_survane_lib::device::discovery".
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/macfilter.h"
#include "ip/dns.h"
#include "model/app.h"
#include "model/backoff.h"
#include "model/records.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/ipv4.h"

namespace device::discovery {

inline constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::device::discovery";
inline constexpr std::string_view DEVICES_EVENT = "devices";

// At most one admission attempt per key in this many whole seconds.
inline constexpr std::chrono::seconds ATTEMPT_INTERVAL{45};
// Connect time-out of the web-port probes.
inline constexpr std::chrono::milliseconds PROBE_TIMEOUT{700};
// Web port touched to fill the neighbour table of a stream sender.
inline constexpr std::uint16_t SENDER_WEB_PORT = 80;
// Admission jobs running at once, at most; a key over the bound is not
// recorded as attempted and is tried again at its next sighting.
inline constexpr std::size_t MAX_ADMISSIONS_IN_FLIGHT = 16;
// Entries in the attempt map and in each of the MAC and vendor caches, at
// most, and how long a cached MAC or vendor answer holds.
inline constexpr std::size_t ADMISSION_CACHE_CAP = 4096;
inline constexpr std::chrono::minutes ADMISSION_CACHE_TTL{10};

// The product-family marker (searched lower-cased) and the vendor text of
// marked services.
inline constexpr std::string_view MARKER = "sonavel aoip";
inline constexpr std::string_view MARKER_VENDOR = "Sonavel AoIP";

// Lower-case keyword and vendor label, searched in this order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 14> VENDOR_KEYWORDS{{
    {"axia", "Axia Audio"},
    {"telos", "Telos Systems"},
    {"omnia", "Omnia Audio"},
    {"lawo", "Lawo"},
    {"dhd", "DHD audio"},
    {"wheatstone", "Wheatstone"},
    {"digigram", "Digigram"},
    {"merging", "Merging Technologies"},
    {"ferncast", "Ferncast"},
    {"sonifex", "Sonifex"},
    {"aeta", "AETA Audio"},
    {"barix", "Barix"},
    {"tieline", "Tieline"},
    {"genelec", "Genelec"},
}};

using Mac = std::array<std::uint8_t, 6>;

// A browsed web service, or nothing for an address handed over by stream
// discovery (the job then probes the ports itself, and the device is
// exempt from the MAC filter).
using Candidate = std::optional<ip::dns::HttpSvc>;

using FilterRef = std::shared_ptr<const macfilter::MacFilter>;

// A map of the admission side whose entries are stamped with the monotonic
// instant they were written, hold for `ttl` from then, and number at most
// `cap`. Writing a new key into a full map first drops the entries past
// their age, then, when none was, the oldest entry. Not locked: its owner
// holds the lock.
template <class K, class V>
class AgedMap {
 public:
  struct Entry {
    V value;
    model::Instant at;
  };

  AgedMap(std::chrono::nanoseconds ttl, std::size_t cap) : ttl_(ttl), cap_(cap) {}

  // The value of `key` while it holds at `now`; null when absent or aged.
  const V* find(const K& key, model::Instant now) const {
    const auto it = map_.find(key);
    if (it == map_.end() || !current(it->second, now)) return nullptr;
    return &it->second.value;
  }

  void put(const K& key, V value, model::Instant now) {
    if (const auto it = map_.find(key); it != map_.end()) {
      it->second = Entry{std::move(value), now};
      return;
    }
    if (map_.size() >= cap_) {
      prune(now);
      if (map_.size() >= cap_) {
        auto oldest = map_.begin();
        for (auto it = map_.begin(); it != map_.end(); ++it)
          if (it->second.at < oldest->second.at) oldest = it;
        map_.erase(oldest);
      }
    }
    map_.emplace(key, Entry{std::move(value), now});
  }

  // Drops every entry that no longer holds at `now`.
  void prune(model::Instant now) {
    std::erase_if(map_, [&](const auto& kv) { return !current(kv.second, now); });
  }

  // Present, aged or not.
  bool contains(const K& key) const { return map_.contains(key); }
  const V& at(const K& key) const { return map_.at(key).value; }
  std::size_t size() const { return map_.size(); }

 private:
  bool current(const Entry& e, model::Instant now) const { return now - e.at < ttl_; }

  std::chrono::nanoseconds ttl_;
  std::size_t cap_;
  std::unordered_map<K, Entry> map_;
};

// IPv4 address (host order) to the MAC found for it, or nothing when the
// look-up found none; an answer holds for ADMISSION_CACHE_TTL.
struct MacCache {
  std::mutex mutex;
  AgedMap<std::uint32_t, std::optional<Mac>> map{ADMISSION_CACHE_TTL, ADMISSION_CACHE_CAP};
};

// Key to its last admission attempt; an entry holds for ATTEMPT_INTERVAL.
struct Attempts {
  std::mutex mutex;
  model::RateLimit<std::string> at{ADMISSION_CACHE_CAP};
};

// The admission jobs running now, against their bound.
class InFlight {
 public:
  explicit InFlight(std::size_t bound = MAX_ADMISSIONS_IN_FLIGHT) : bound_(bound) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  std::size_t running() const { return running_.load(std::memory_order_acquire); }
  std::size_t bound() const { return bound_; }

 private:
  friend class AdmissionSlot;
  const std::size_t bound_;
  std::atomic<std::size_t> running_{0};
};

// One place among the jobs in flight; copies share it, and it is given
// back when the last copy goes.
class AdmissionSlot {
 public:
  // A place, or none when `bound` places are taken.
  static std::optional<AdmissionSlot> take(const std::shared_ptr<InFlight>& in_flight);

 private:
  struct Held {
    std::shared_ptr<InFlight> in_flight;
    ~Held();
  };
  explicit AdmissionSlot(std::shared_ptr<Held> held) : held_(std::move(held)) {}
  std::shared_ptr<Held> held_;
};

class Store;

// False, changing nothing, when `key` was attempted fewer than 45 whole
// seconds before `now`; otherwise records `now` for the key and gives true.
bool should_attempt(Attempts& attempts, const std::string& key, model::Instant now);
bool should_attempt(Attempts& attempts, const std::string& key);

// A place for an admission of `key`: none, recording nothing, when every
// place is taken (the key is then tried again at its next sighting); none
// when should_attempt refuses the key; otherwise the place, and the
// attempt recorded.
std::optional<AdmissionSlot> admit(const std::shared_ptr<InFlight>& in_flight, Attempts& attempts,
                                   const std::string& key, model::Instant now);

// Six parts joined by ':', each one or more hexadecimal digits, optionally
// preceded by '+', of value 0..255 ("0:a:63:12:ab:cd" included). None for
// anything else, "" included.
std::optional<Mac> parse_mac_str(std::string_view text);

// The MAC in the output of `arp`: the word after the first word "at", read
// with parse_mac_str. None when there is no "at", nothing after it, or the
// word is not a MAC ("<incomplete>"); a later "at" is not looked at.
std::optional<Mac> mac_from_arp_output(std::string_view output);

// "00:0A:63:12:AB:CD": six upper-case two-digit groups.
std::string mac_text(const Mac& mac);

// The MAC of `address`, from the cache or from `arp`. A multicast sighting
// (SAP, DNS-SD) leaves the kernel without a neighbour entry, so when `arp`
// finds no complete entry, a TCP connection to `web_port` is opened with
// the 0.7 s time-out and closed, and `arp` runs once more. The answer,
// a MAC or nothing, is cached for ADMISSION_CACHE_TTL. When `arp` cannot be
// started, the first time logs one warning for the life of the process.
std::optional<Mac> cached_mac(net::Ipv4 address, MacCache& cache, std::uint16_t web_port);

// The web service of a stream sender: {"", "", 443, secure} when TCP 443
// accepts within 0.7 s, else {"", "", 80, not secure} when 80 does, else
// nothing. Nothing is sent.
std::vector<ip::dns::HttpSvc> probe_web(net::Ipv4 address);

// "https://ADDR" / "http://ADDR" on the scheme's default port (443, 80),
// else with ":PORT".
std::string service_url(bool secure, std::string_view address, std::uint16_t port);

// The vendor label that a lower-cased text names: the first keyword of
// VENDOR_KEYWORDS, in table order, that it contains.
std::optional<std::string_view> vendor_in(std::string_view lower_text);

// The vendor that a web page names: its <title> first, then the whole
// page (ASCII case ignored). None when neither names one.
std::optional<std::string> vendor_from_page(std::string_view page);

// The vendor of the web page at `url`, cached per address in one map of
// the process for ADMISSION_CACHE_TTL: the first URL looked up for an
// address decides for all of its services while that holds. A page that
// cannot be fetched (http::get_text) caches nothing found.
std::optional<std::string> cached_web_vendor(net::Ipv4 address, const std::string& url);

// The record of one service: id and url from service_url, name from the
// service's label, else "VENDOR (ADDR)", else the address; lastSeenMs is
// the wall clock now.
model::DeviceInfo device_from(const ip::dns::HttpSvc& svc, const std::string& address, const std::string& nic,
                              const std::string& mac, const std::string& vendor);

// The admission job itself (body of "dev-consider:{address}"). Writes
// nothing when `running` is clear by the time the services are known.
void consider_job(net::Ipv4 address, const std::string& nic, const Candidate& candidate,
                  const std::shared_ptr<Store>& store, const FilterRef& filter,
                  const std::shared_ptr<MacCache>& mac_cache, model::AppHandle& app, const model::RunningFlag& running);

// Starts consider_job on the detached thread "dev-consider:{address}",
// which holds `slot` until the job ends. A thread that cannot be created
// is logged as a warning and the job is dropped (the slot given back).
// The job keeps `app` until it ends.
void spawn_consider(net::Ipv4 address, const std::string& nic, Candidate candidate, const std::shared_ptr<Store>& store,
                    const FilterRef& filter, const std::shared_ptr<MacCache>& mac_cache,
                    std::shared_ptr<model::AppHandle> app, const model::RunningFlag& running, AdmissionSlot slot);

// Sends "devices" with the whole table, paced while discovery runs
// (model::attach_pacing); a failure to send is ignored. Call with no lock
// held.
void push_devices(model::AppHandle& app, const Store& store);

// Sends "devices" with the whole table now.
void send_devices(model::AppHandle& app, const Store& store);

}  // namespace device::discovery
