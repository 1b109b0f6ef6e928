// Device discovery: the table behind the Devices view, filled by DNS-SD
// browsing of web services and by the stream senders that stream discovery
// hands over.
//
// Per selected interface one thread "dev-libdante:{nic}" lists the browsed
// "_https._tcp.local." and "_http._tcp.local." services every 1.5 s,
// starts an admission job (device/admission.h) for each new URL, renews the
// URLs already listed, and removes devices not seen for 120 s (checked
// every 2 s). Every change that adds or removes a device sends "devices"
// with the whole table.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/admission.h"
#include "device/macfilter.h"
#include "device/store.h"
#include "model/app.h"
#include "model/records.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/iface.h"
#include "net/ipv4.h"

namespace device::discovery {

inline constexpr std::string_view HTTPS_TYPE = "_https._tcp.local.";
inline constexpr std::string_view HTTP_TYPE = "_http._tcp.local.";
inline constexpr std::chrono::milliseconds POLL_SLEEP{1500};
inline constexpr auto AGEING_EVERY = model::AGE_OUT_INTERVAL;

// ---- The browse side: the Dante bridge's mDNS browser. ------------------

// One browsed DNS-SD service instance, as the mDNS browser lists it.
struct BrowsedService {
  std::string name;  // full instance name, e.g. "Studio 1._http._tcp.local."
  std::string ip;    // dotted quad; "0.0.0.0" until resolved
  std::uint16_t port = 0;
  std::string txt;  // every TXT item "key=value", each followed by a NUL
};

// Lists the services of one type ("_http._tcp.local.") browsed on one
// interface, named by its dotted IPv4 address. Must not throw; an empty
// list is a normal answer.
using ServiceLister = std::function<std::vector<BrowsedService>(const std::string& iface, const std::string& type)>;

// Puts another browse side in place of the Dante bridge's list_services
// (an empty function restores it); returns the previous one. For tests.
ServiceLister set_service_lister(ServiceLister lister);

// The list_services of the bridge that `app` manages (nothing without one),
// or the lister put in its place; never throws.
std::vector<BrowsedService> list_services(const model::AppHandle& app, const std::string& iface,
                                          const std::string& type);

// ---- Poll loop. ----------------------------------------------------------

// The HttpSvc of one browsed service and its URL; none when its address is
// not a usable IPv4 address (unparsable or 0.0.0.0). The label is the
// instance name before the first "._http", NULs of the TXT become spaces.
struct BrowsedWeb {
  net::Ipv4 address;
  ip::dns::HttpSvc svc;
  std::string url;
};
std::optional<BrowsedWeb> browsed_web(const BrowsedService& service, bool secure);

// The body of one poll thread; returns once `running` is cleared. A new
// URL is admitted through `admit`: one over the bound of jobs in flight is
// tried again at the next poll. The jobs it starts keep `app`.
void webui_poll_loop(net::Ipv4 iface_addr, const std::string& iface_name, const std::shared_ptr<Store>& store,
                     const model::RunningFlag& running, const std::shared_ptr<model::AppHandle>& app,
                     const FilterRef& filter, const std::shared_ptr<MacCache>& mac_cache,
                     const std::shared_ptr<Attempts>& attempts, const std::shared_ptr<InFlight>& in_flight);

// ---- State. ---------------------------------------------------------------

class DeviceState {
 public:
  using ListInterfaces = std::function<std::vector<net::IfacePair>()>;

  // Loads the MAC filter from config::mac_filter_path() (creating the
  // default file when it is missing), logs the number of its entries, and
  // gives an empty table, empty caches, no threads and a running flag that
  // reads false. Also installs the hand-off of stream discovery
  // (ip::discovery::probe_device_webui), which reaches the state that the
  // application manages.
  static std::shared_ptr<DeviceState> create();
  // The same with the thread starter and the interface list of the tests;
  // the product uses model::spawn_named and net::interfaces_named.
  static std::shared_ptr<DeviceState> create(model::Spawner spawn, ListInterfaces interfaces);
  // Stops the poll threads.
  ~DeviceState();
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;

  // Stops the running threads, reloads the MAC filter, removes the devices
  // of interfaces not selected now and (with a non-empty filter) those the
  // filter no longer covers unless admitted without it, sending one
  // "devices" when anything was removed; then starts "dev-libdante:{nic}"
  // for each selected interface (all usable ones for an empty list). When a
  // thread cannot be created, the ones this call started are stopped and
  // the system's text is returned; discovery is then off and later
  // hand-overs write nothing. The threads, and the jobs they start, keep
  // `app` until they end.
  std::expected<void, std::string> start(std::shared_ptr<model::AppHandle> app,
                                         const std::vector<std::string>& interfaces);

  // Clears the running flag and joins the poll threads; table, caches and
  // filter stay. Jobs already running finish; later ones write nothing. A
  // second stop does nothing.
  void stop();

  // The hand-off of a stream sender's address: at most one admission per
  // "probe:{address}" every 45 s, without a candidate (the job probes the
  // web ports and the device is exempt from the MAC filter), with the flag
  // of the current start, so that nothing is written while stopped. With
  // MAX_ADMISSIONS_IN_FLIGHT jobs running, nothing is started or recorded:
  // the address is tried again when it is next handed over. The job keeps
  // `app` until it ends.
  void hand_over(std::shared_ptr<model::AppHandle> app, net::Ipv4 address, const std::string& nic);

  const std::shared_ptr<Store>& store() const { return store_; }
  const std::shared_ptr<MacCache>& mac_cache() const { return mac_cache_; }
  const std::shared_ptr<Attempts>& attempts() const { return attempts_; }
  const std::shared_ptr<InFlight>& in_flight() const { return in_flight_; }
  FilterRef filter() const;
  model::RunningFlag running_flag() const;

 private:
  DeviceState(model::Spawner spawn, ListInterfaces interfaces);
  void stop_locked();

  model::Spawner spawn_;
  ListInterfaces interfaces_;
  std::shared_ptr<Store> store_;
  std::shared_ptr<MacCache> mac_cache_;
  std::shared_ptr<Attempts> attempts_;
  std::shared_ptr<InFlight> in_flight_;
  mutable std::mutex filter_mutex_;
  FilterRef filter_;
  std::mutex threads_mutex_;
  std::optional<model::ThreadSet> threads_;
  mutable std::mutex running_mutex_;
  model::RunningFlag running_;
};

// Installs DeviceState::hand_over of the application's managed state as
// the receiver of ip::discovery::probe_device_webui; idempotent.
void install_webui_probe();

}  // namespace device::discovery
