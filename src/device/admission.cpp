/*
 * Decides whether the device at one IPv4 address belongs in the device table and writes it there.
 * A caller takes a place with admit, which also applies the per-key rate limit, and passes it to
 * spawn_consider, whose detached thread runs consider_job. That job finds the MAC, applies the
 * filter, settles the services and the vendor, and upserts a record per service before the table
 * is pushed. The MAC and vendor caches are shared between jobs and locked only around map access,
 * never during an arp run, a connect or a page fetch.
 */
#include "device/admission.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "device/platform.h"
#include "device/store.h"
#include "http/http.h"
#include "model/log.h"
#include "model/pacing.h"
#include "model/text.h"

namespace device::discovery {
namespace {

// Where the lower-case `needle` first occurs in `text` at or after `from`,
// ASCII case ignored; npos when it does not.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle, std::size_t from = 0) {
  // A start past the end would form an invalid iterator; a start equal to the size is allowed and
  // matches only an empty needle.
  if (from > text.size()) return std::string_view::npos;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  // Only the text side is lowered, so a needle holding a capital letter never matches.
  const auto it = std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), needle.begin(),
                              needle.end(), [&](char a, char b) { return lower(a) == b; });
  // An empty needle matches at once, even at the end of the text, so reaching the end means "not
  // found" only for a non-empty needle.
  return it == text.end() && !needle.empty() ? std::string_view::npos
                                             : static_cast<std::size_t>(it - text.begin());
}

// Changes A to Z alone and ignores the locale, so the bytes of UTF-8 text outside ASCII stay as
// they are.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One group of a MAC text: '+'? hex+, value at most 255.
std::optional<std::uint8_t> mac_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  // Tested after the sign is removed, so a lone "+" is refused like an empty part.
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : part) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(d);
    // Checking after each digit keeps the value from overflowing however long the part is: at most
    // 255 * 16 + 15 = 4095 is reached before the refusal. Leading zeros do no harm, so "000a"
    // gives 10.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The web-vendor cache: one per process.
struct VendorCache {
  std::mutex mutex;
  AgedMap<std::uint32_t, std::optional<std::string>> map{ADMISSION_CACHE_TTL, ADMISSION_CACHE_CAP};
};

VendorCache& vendor_cache() {
  static VendorCache* cache = new VendorCache();  // lives as long as detached jobs may run
  return *cache;
}

}  // namespace

std::optional<AdmissionSlot> AdmissionSlot::take(const std::shared_ptr<InFlight>& in_flight) {
  // A relaxed read is enough for this first guess, because the exchange below confirms it before a
  // place is taken.
  std::size_t running = in_flight->running_.load(std::memory_order_relaxed);
  do {
    // A failed exchange reloads `running`, so the bound is tested again on each turn. With a bound
    // of 16 and 15 running, two threads may both read 15; one stores 16, the other then sees 16
    // and gets nothing.
    if (running >= in_flight->bound_) return std::nullopt;
  } while (!in_flight->running_.compare_exchange_weak(running, running + 1, std::memory_order_acq_rel));
  // Built in place: a temporary Held would give the place back as it goes.
  auto held = std::make_shared<Held>();
  held->in_flight = in_flight;
  return AdmissionSlot(std::move(held));
}

// Runs once per place taken, since copies of a slot share one Held. A Held without a pool never
// counted and gives nothing back.
AdmissionSlot::Held::~Held() {
  if (in_flight) in_flight->running_.fetch_sub(1, std::memory_order_acq_rel);
}

bool should_attempt(Attempts& attempts, const std::string& key, model::Instant now) {
  std::lock_guard lock(attempts.mutex);
  // An entry holds for less than 45 s, so 44.999 s after it the key is
  // still refused and at 45 s it is not (whole seconds).
  return attempts.at.try_start(key, now, ATTEMPT_INTERVAL);
}

std::optional<AdmissionSlot> admit(const std::shared_ptr<InFlight>& in_flight, Attempts& attempts,
                                   const std::string& key, model::Instant now) {
  // The place first: a key refused for want of one must not count as tried.
  auto slot = AdmissionSlot::take(in_flight);
  if (!slot.has_value()) return std::nullopt;
  // Returning here destroys `slot`, which gives back the place just taken, so a rate-limited key
  // occupies one only for a moment.
  if (!should_attempt(attempts, key, now)) return std::nullopt;
  return slot;
}

bool should_attempt(Attempts& attempts, const std::string& key) {
  return should_attempt(attempts, key, model::mono_now());
}

std::optional<Mac> parse_mac_str(std::string_view text) {
  Mac mac{};
  std::size_t i = 0;
  for (;;) {
    const auto colon = text.find(':');
    // Without a colon the length is npos and substr takes all the remaining text, which makes the
    // last part.
    const std::string_view part = text.substr(0, colon);
    // A seventh part is refused before it could be written past the array. A trailing colon ends
    // here too: after "0:a:63:12:ab:cd:" an empty seventh part is left.
    if (i == mac.size()) return std::nullopt;
    const auto value = mac_part(part);
    if (!value.has_value()) return std::nullopt;
    mac[i++] = *value;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (i != mac.size()) return std::nullopt;
  return mac;
}

std::optional<Mac> mac_from_arp_output(std::string_view output) {
  bool after_at = false;
  std::size_t pos = 0;
  while (pos < output.size()) {
    while (pos < output.size() && is_space(output[pos])) ++pos;
    if (pos == output.size()) break;
    std::size_t end = pos;
    while (end < output.size() && !is_space(output[end])) ++end;
    const std::string_view word = output.substr(pos, end - pos);
    // The first word after "at" settles the answer. In "host at 0:a:63:12:ab:cd on eth0" the words
    // "host" and "at" are passed over and the third is parsed.
    if (after_at) return parse_mac_str(word);
    if (word == "at") after_at = true;
    pos = end;
  }
  return std::nullopt;
}

std::string mac_text(const Mac& mac) {
  return fmt::format("{:02X}:{:02X}:{:02X}:{:02X}:{:02X}:{:02X}", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::optional<Mac> cached_mac(net::Ipv4 address, MacCache& cache, std::uint16_t web_port) {
  {
    std::lock_guard lock(cache.mutex);
    // The pointer leads into the map, so the value is copied out while the lock is held. A
    // remembered "no MAC" is a non-null pointer to an empty optional and counts as an answer,
    // which spares another look-up.
    if (const auto* known = cache.map.find(address.value, model::mono_now())) return *known;
  }
  auto look_up = [&]() -> std::optional<Mac> {
    const auto out = platform::arp_output(address);
    if (!out.has_value()) {
      // Without the program no device has a MAC, and the MAC filter then
      // hides every one without the marker: say so once, not per device.
      static std::atomic<bool> told{false};
      // exchange hands back the former value, so just one of several concurrent jobs sees false
      // and logs.
      if (!told.exchange(true))
        model::log::warn(LOG_TARGET, "MAC look-up unavailable: {} cannot be run (net-tools); devices get no MAC",
                         platform::ARP_PROGRAM);
      return std::nullopt;
    }
    return mac_from_arp_output(*out);
  };
  // The lock is free from here until the answer is stored, so two jobs for one address may both
  // look it up; the later put then replaces the earlier.
  std::optional<Mac> mac = look_up();
  if (!mac.has_value()) {
    // The device was seen by multicast only: talk to it once so that the
    // kernel resolves its neighbour entry, then read the table again.
    platform::tcp_connects(address, web_port, PROBE_TIMEOUT);
    mac = look_up();
  }
  std::lock_guard lock(cache.mutex);
  // The clock is read again, so the entry ages from the moment of the answer and not from before a
  // slow look-up.
  cache.map.put(address.value, mac, model::mono_now());
  return mac;
}

// Yields one service at most, the secure one preferred. The two connects run in turn, so a silent
// address costs about 1.4 s. Name and TXT stay empty, which leaves the naming to device_from.
std::vector<ip::dns::HttpSvc> probe_web(net::Ipv4 address) {
  if (platform::tcp_connects(address, 443, PROBE_TIMEOUT)) return {ip::dns::HttpSvc{"", "", 443, true}};
  if (platform::tcp_connects(address, 80, PROBE_TIMEOUT)) return {ip::dns::HttpSvc{"", "", 80, false}};
  return {};
}

// The text serves as the device's id and url, and browsed_web builds the key for touch and admit
// with it, so a change of format affects both uses. Port 80 with `secure` set is not a default and
// stays in the URL.
std::string service_url(bool secure, std::string_view address, std::uint16_t port) {
  const std::string_view scheme = secure ? "https" : "http";
  const std::uint16_t default_port = secure ? 443 : 80;
  if (port == default_port) return fmt::format("{}://{}", scheme, address);
  return fmt::format("{}://{}:{}", scheme, address, port);
}

// Table order decides, not the position in the text: one that holds "omnia" and later "telos"
// gives "Telos Systems". The label refers to the constant table and so outlives the text.
std::optional<std::string_view> vendor_in(std::string_view lower_text) {
  for (const auto& [keyword, label] : VENDOR_KEYWORDS)
    if (lower_text.find(keyword) != std::string_view::npos) return label;
  return std::nullopt;
}

std::optional<std::string> vendor_from_page(std::string_view page) {
  // Searched in place with ASCII case ignored: a lower-cased copy of a
  // whole page would double what a large page costs.
  constexpr std::string_view OPEN = "<title>", CLOSE = "</title>";
  const auto open = find_ascii_nocase(page, OPEN);
  if (open != std::string_view::npos) {
    const auto start = open + OPEN.size();
    // The search begins after the opening tag, so an earlier closing tag is not paired with it. If
    // either tag is not found, the whole page is judged below.
    const auto close = find_ascii_nocase(page, CLOSE, start);
    if (close != std::string_view::npos) {
      // vendor_in compares exactly, so the title is lowered first; only this short piece is
      // copied.
      const std::string title = ascii_lower(model::text::trim_space(page.substr(start, close - start)));
      if (auto v = vendor_in(title)) return std::string(*v);
    }
  }
  for (const auto& [keyword, label] : VENDOR_KEYWORDS)
    if (find_ascii_nocase(page, keyword) != std::string_view::npos) return std::string(label);
  return std::nullopt;
}

std::optional<std::string> cached_web_vendor(net::Ipv4 address, const std::string& url) {
  VendorCache& cache = vendor_cache();
  {
    std::lock_guard lock(cache.mutex);
    // Copied under the lock, and an empty answer counts as known, so a page that named no vendor
    // is not fetched again while the entry holds.
    if (const auto* known = cache.map.find(address.value, model::mono_now())) return *known;
  }
  std::optional<std::string> vendor;
  if (const auto page = http::get_text(url)) vendor = vendor_from_page(*page);
  if (vendor.has_value()) model::log::info(LOG_TARGET, "web-UI vendor for {}: {}", address.to_string(), *vendor);
  std::lock_guard lock(cache.mutex);
  cache.map.put(address.value, vendor, model::mono_now());
  return vendor;
}

model::DeviceInfo device_from(const ip::dns::HttpSvc& svc, const std::string& address, const std::string& nic,
                              const std::string& mac, const std::string& vendor) {
  model::DeviceInfo d;
  d.url = service_url(svc.secure, address, svc.port);
  // The URL is the identity, so two services of one address on different ports are separate
  // devices.
  d.id = d.url;
  if (!svc.name.empty())
    d.name = svc.name;
  else if (!vendor.empty())
    d.name = fmt::format("{} ({})", vendor, address);
  else
    d.name = address;
  d.ip = address;
  d.port = svc.port;
  d.secure = svc.secure;
  d.nic = nic;
  d.mac = mac;
  d.vendor = vendor;
  d.lastSeenMs = model::wall_ms();
  return d;
}

void push_devices(model::AppHandle& app, const Store& store) {
  // The store's address is the key under which DeviceState::start attaches the pacer. When the
  // pacer takes the change, its callback calls send_devices; otherwise the table is sent here.
  if (model::paced_change(&store)) return;
  send_devices(app, store);
}

void send_devices(model::AppHandle& app, const Store& store) {
  try {
    app.emit(DEVICES_EVENT, model::to_json(store.all()));
  } catch (...) {
    // A failed event changes nothing in the table.
  }
}

void consider_job(net::Ipv4 address, const std::string& nic, const Candidate& candidate,
                  const std::shared_ptr<Store>& store, const FilterRef& filter,
                  const std::shared_ptr<MacCache>& mac_cache, model::AppHandle& app,
                  const model::RunningFlag& running) {
  const std::uint16_t touch_port = candidate.has_value() ? candidate->port : SENDER_WEB_PORT;
  const std::optional<Mac> mac = cached_mac(address, *mac_cache, touch_port);
  const std::string mac_str = mac.has_value() ? mac_text(*mac) : std::string();

  const macfilter::Entry* group = mac.has_value() ? filter->match(*mac) : nullptr;
  const bool marked = candidate.has_value() && ascii_lower(candidate->txt).find(MARKER) != std::string::npos;
  const bool exempt = !candidate.has_value() || marked;
  // An empty filter admits everything. With a filter set, a device whose MAC is unknown has no
  // group and is dropped unless it is exempt.
  if (!filter->empty() && group == nullptr && !exempt) return;

  // A group label first, then the product-family marker; an empty label
  // leaves the naming to the web page.
  std::string vendor;
  if (group != nullptr && !group->group.empty())
    vendor = group->group;
  else if (marked)
    vendor = MARKER_VENDOR;

  const std::vector<ip::dns::HttpSvc> services = candidate.has_value() ? std::vector<ip::dns::HttpSvc>{*candidate}
                                                                       : probe_web(address);
  if (services.empty()) return;
  const std::string addr = address.to_string();
  // The look-ups above can take seconds, during which discovery may have been stopped, so the flag
  // is read after them and before the table is touched.
  if (!model::is_running(running)) return;

  bool added = false;
  for (const auto& svc : services) {
    std::string svc_vendor = vendor;
    // The page is fetched only when neither a group label nor the marker named the vendor.
    if (svc_vendor.empty())
      svc_vendor = cached_web_vendor(address, service_url(svc.secure, addr, svc.port)).value_or("");
    model::DeviceInfo info = device_from(svc, addr, nic, mac_str, svc_vendor);
    // Copied for the log line, because `info` is moved into the store.
    const std::string name = info.name, url = info.url;
    if (store->upsert(std::move(info), exempt)) {
      added = true;
      model::log::info(LOG_TARGET, "Device{}: {} -> {} [{}] via {}", exempt ? "*" : "", name, url,
                       mac_str.empty() ? std::string("?") : mac_str, nic);
    }
  }
  if (added) push_devices(app, *store);
}

void spawn_consider(net::Ipv4 address, const std::string& nic, Candidate candidate, const std::shared_ptr<Store>& store,
                    const FilterRef& filter, const std::shared_ptr<MacCache>& mac_cache,
                    std::shared_ptr<model::AppHandle> app, const model::RunningFlag& running, AdmissionSlot slot) {
  const std::string addr = address.to_string();
  // The body owns the slot: the place is given back when the thread has
  // run it, or when the thread could not be started.
  auto body = [address, nic, candidate = std::move(candidate), store, filter, mac_cache, app = std::move(app), running,
               slot = std::move(slot)] {
    try {
      consider_job(address, nic, candidate, store, filter, mac_cache, *app, running);
    } catch (const std::exception& e) {
      model::log::error(LOG_TARGET, "dev-consider:{} ended: {}", address.to_string(), e.what());
    } catch (...) {
      model::log::error(LOG_TARGET, "dev-consider:{} ended", address.to_string());
    }
  };
  auto started = model::spawn_detached(fmt::format("dev-consider:{}", addr), std::move(body));
  if (!started.has_value())
    model::log::warn_throttled(LOG_TARGET, "dev-consider:{}: thread spawn failed: {}", addr, started.error());
}

}  // namespace device::discovery
