/*
 * Polls the web services seen on each selected interface and hands new ones to admission, while
 * DeviceState owns the threads, caches, filter and table behind it. Each poll thread lists
 * services, refreshes the URLs already in the store and spawns a job for the others. Stream
 * discovery enters by another way: the installed probe finds the DeviceState of the app and calls
 * hand_over. Starting and stopping are serialised by threads_mutex_, while the filter and the
 * running flag have small locks of their own, so hand_over does not wait for a restart.
 */
#include "device/discovery.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/config.h"
#include "dante/dante.h"
#include "ip/discovery/probe.h"
#include "model/log.h"
#include "model/pacing.h"

namespace device::discovery {
namespace {

std::mutex lister_mutex;
ServiceLister installed_lister;

// Reads the filter anew on each call. The result is constant and shared, so jobs under way keep
// the filter they began with when start installs another.
FilterRef load_filter() {
  return std::make_shared<const macfilter::MacFilter>(macfilter::MacFilter::load_or_create(config::mac_filter_path()));
}

}  // namespace

// Gives back the lister that was installed before, so a caller can restore it later.
ServiceLister set_service_lister(ServiceLister lister) {
  std::lock_guard lock(lister_mutex);
  return std::exchange(installed_lister, std::move(lister));
}

std::vector<BrowsedService> list_services(const model::AppHandle& app, const std::string& iface,
                                          const std::string& type) {
  ServiceLister lister;
  {
    std::lock_guard lock(lister_mutex);
    // Copied under the lock and called outside it, so a slow listing does not block
    // set_service_lister.
    lister = installed_lister;
  }
  try {
    if (lister) return lister(iface, type);
    std::vector<BrowsedService> out;
    const auto bridge = dante::of(app);
    if (!bridge) return out;
    for (auto& s : bridge->list_services(iface, type))
      out.push_back(BrowsedService{std::move(s.name), std::move(s.ip), s.port, std::move(s.txt)});
    return out;
  } catch (...) {
    // A failed listing counts as an empty one, and the poll loop simply asks again in its next
    // round.
    return {};
  }
}

std::optional<BrowsedWeb> browsed_web(const BrowsedService& service, bool secure) {
  const auto address = net::Ipv4::parse(service.ip);
  // An address that does not parse, or the unspecified one, cannot be contacted, so the service is
  // skipped.
  if (!address.has_value() || address->is_unspecified()) return std::nullopt;
  BrowsedWeb out;
  out.address = *address;
  // One search covers both types, as "._https" begins with "._http": "Studio A._https._tcp" gives
  // "Studio A". Without a match, substr with npos keeps the whole name.
  const auto cut = service.name.find("._http");
  out.svc.name = service.name.substr(0, cut);
  out.svc.txt = service.txt;
  // NUL bytes become spaces so that the text reads as one line; a marker whose two words are split
  // by a NUL is then found by consider_job.
  std::replace(out.svc.txt.begin(), out.svc.txt.end(), '\0', ' ');
  out.svc.port = service.port;
  out.svc.secure = secure;
  out.url = service_url(secure, service.ip, service.port);
  return out;
}

void webui_poll_loop(net::Ipv4 iface_addr, const std::string& iface_name, const std::shared_ptr<Store>& store,
                     const model::RunningFlag& running, const std::shared_ptr<model::AppHandle>& app,
                     const FilterRef& filter, const std::shared_ptr<MacCache>& mac_cache,
                     const std::shared_ptr<Attempts>& attempts, const std::shared_ptr<InFlight>& in_flight) {
  const std::string iface = iface_addr.to_string();
  model::log::info(LOG_TARGET, "Web-UI discovery via libdante on {} ({})", iface_name, iface);
  model::AgeOutTimer ageing(model::mono_now());
  const std::pair<std::string, bool> types[] = {{std::string(HTTPS_TYPE), true}, {std::string(HTTP_TYPE), false}};
  while (model::is_running(running)) {
    for (const auto& [type, secure] : types) {
      for (const auto& service : list_services(*app, iface, type)) {
        auto web = browsed_web(service, secure);
        if (!web.has_value()) continue;
        // A URL that the store already holds is only refreshed and takes neither a place nor an
        // attempt.
        if (store->touch(web->url, model::mono_now())) continue;
        // The URL is the rate-limit key, so the HTTP and HTTPS services of one address are limited
        // separately.
        auto slot = admit(in_flight, *attempts, web->url, model::mono_now());
        if (!slot.has_value()) continue;
        spawn_consider(web->address, iface_name, std::move(web->svc), store, filter, mac_cache, app, running,
                       std::move(*slot));
      }
    }
    const model::Instant now = model::mono_now();
    // prune runs only when the timer is due, and the table is pushed only when prune reports a
    // change.
    if (ageing.due(now) && store->prune(now)) push_devices(*app, *store);
    model::sleep_while_running(running, POLL_SLEEP);
  }
}

// ---- DeviceState ------------------------------------------------------------

std::shared_ptr<DeviceState> DeviceState::create() {
  return create(model::Spawner(&model::spawn_named), ListInterfaces(&net::interfaces_named));
}

std::shared_ptr<DeviceState> DeviceState::create(model::Spawner spawn, ListInterfaces interfaces) {
  // May come before any state exists, because the probe looks the state up at each call.
  install_webui_probe();
  return std::shared_ptr<DeviceState>(new DeviceState(std::move(spawn), std::move(interfaces)));
}

// The filter is loaded here as well as in start, so hand_over has one from the beginning. The flag
// starts clear, so a job handed over before the first start writes nothing to the table.
DeviceState::DeviceState(model::Spawner spawn, ListInterfaces interfaces)
    : spawn_(std::move(spawn)),
      interfaces_(std::move(interfaces)),
      store_(std::make_shared<Store>()),
      mac_cache_(std::make_shared<MacCache>()),
      attempts_(std::make_shared<Attempts>()),
      in_flight_(std::make_shared<InFlight>()),
      filter_(load_filter()),
      running_(model::make_running_flag(false)) {
  model::log::info(LOG_TARGET, "MAC filter: {} group(s) (empty = show all)", filter_->size());
}

DeviceState::~DeviceState() { stop(); }

FilterRef DeviceState::filter() const {
  std::lock_guard lock(filter_mutex_);
  return filter_;
}

model::RunningFlag DeviceState::running_flag() const {
  std::lock_guard lock(running_mutex_);
  return running_;
}

// The caller holds threads_mutex_. The threads are stopped before the pacing is detached, so the
// pacer is still in place for their last pushes. A second call finds no threads and does nothing.
void DeviceState::stop_locked() {
  if (!threads_) return;
  threads_->stop();
  threads_.reset();
  model::detach_pacing(store_.get());
}

void DeviceState::stop() {
  std::lock_guard lock(threads_mutex_);
  stop_locked();
}

std::expected<void, std::string> DeviceState::start(std::shared_ptr<model::AppHandle> app,
                                                    const std::vector<std::string>& interfaces) {
  std::lock_guard lock(threads_mutex_);
  // The lock is already held, so stop(), which takes it too, cannot be used here.
  stop_locked();

  FilterRef fresh_filter = load_filter();
  {
    std::lock_guard filter_lock(filter_mutex_);
    filter_ = fresh_filter;
  }

  const auto selected = net::select_interfaces(interfaces_(), interfaces);
  std::vector<std::string> names;
  for (const auto& pair : selected) names.push_back(pair.name);
  bool removed = store_->retain_nics(names);
  // A statement of its own, because joining the two calls with || would skip this one whenever
  // retain_nics had removed something.
  if (store_->purge_unlisted(*fresh_filter)) removed = true;
  if (removed) push_devices(*app, *store_);

  model::attach_pacing(store_.get(),
                       std::make_shared<model::PacedPublisher>("dev-publish", model::TABLE_PUBLISH_INTERVAL,
                                                               [app, store = store_] { send_devices(*app, *store); }));
  auto& set = threads_.emplace(spawn_);
  std::vector<model::NamedThread> plan;
  for (const auto& pair : selected) {
    // The body captures shared pointers and not `this`, and keeps the filter loaded for this run.
    auto body = [addr = pair.addr, nic = pair.name, store = store_, running = set.flag(), app, filter = fresh_filter,
                 mac_cache = mac_cache_, attempts = attempts_, in_flight = in_flight_] {
      try {
        webui_poll_loop(addr, nic, store, running, app, filter, mac_cache, attempts, in_flight);
      } catch (const std::exception& e) {
        model::log::error(LOG_TARGET, "web-UI discovery on {} ended: {}", nic, e.what());
      } catch (...) {
        model::log::error(LOG_TARGET, "web-UI discovery on {} ended", nic);
      }
    };
    plan.push_back({fmt::format("dev-libdante:{}", pair.name), std::move(body)});
  }
  // On failure the threads and the pacing are taken down again, which leaves discovery stopped;
  // the new filter and the trimmed table remain.
  if (auto started = set.start(std::move(plan)); !started.has_value()) {
    threads_.reset();
    model::detach_pacing(store_.get());
    return std::unexpected(std::move(started.error()));
  }
  {
    std::lock_guard running_lock(running_mutex_);
    // Published only after the threads have started, so until then hand_over passes on the flag of
    // the earlier run.
    running_ = set.flag();
  }
  return {};
}

void DeviceState::hand_over(std::shared_ptr<model::AppHandle> app, net::Ipv4 address, const std::string& nic) {
  // The "probe:" prefix keeps these keys apart from the URL keys of the poll loop, so neither path
  // uses up the other's attempt.
  auto slot = admit(in_flight_, *attempts_, fmt::format("probe:{}", address.to_string()), model::mono_now());
  if (!slot.has_value()) return;
  spawn_consider(address, nic, std::nullopt, store_, filter(), mac_cache_, std::move(app), running_flag(),
                 std::move(*slot));
}

void install_webui_probe() {
  static std::once_flag once;
  // The probe is set once for the process however many states are created. It holds no state
  // itself and does nothing for an app that has none.
  std::call_once(once, [] {
    ip::discovery::set_webui_probe(
        [](const std::shared_ptr<model::AppHandle>& app, net::Ipv4 address, const std::string& nic) {
          try {
            if (auto state = app->state<DeviceState>()) state->hand_over(app, address, nic);
          } catch (...) {
            // The hand-off must never disturb the stream listener.
          }
        });
  });
}

}  // namespace device::discovery
