// The state object of stream discovery: the stream table, shared with every
// discovery thread, and the set of threads that runs while discovery is on.
// Per selected interface four threads run, in this order: "ip-sap:{nic}",
// "ip-dante:{nic}", "ip-livewire-advd:{nic}" and "ip-livewire-lwrp:{nic}".
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ip/discovery/publish.h"
#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/thread.h"
#include "net/iface.h"

namespace ip::discovery {

class IpState {
 public:
  // Which interfaces exist; the product uses net::interfaces_named (and
  // model::spawn_named to start threads).
  using ListInterfaces = std::function<std::vector<net::IfacePair>()>;

  // An empty table and no threads.
  static std::shared_ptr<IpState> create();
  static std::shared_ptr<IpState> create(model::Spawner spawn, ListInterfaces interfaces);
  // Stops discovery.
  ~IpState();
  IpState(const IpState&) = delete;
  IpState& operator=(const IpState&) = delete;

  // Stops any running set, purges the entries of interfaces no longer
  // selected (publishing when that removed any), then starts the four
  // threads of each selected interface (all usable ones for an empty list).
  // When a thread cannot be started, the ones already started are stopped
  // and joined and the system's text is returned; discovery is then off.
  // An empty selection starts nothing and succeeds.
  std::expected<void, std::string> start(std::shared_ptr<model::AppHandle> app, const std::vector<std::string>& names);

  // Clears the running flag and joins every thread in start order. The
  // table is kept. Does nothing when stopped.
  void stop();

  // After a route: starts the detached "lwrp-refresh:{host}", which reads
  // that terminal's destinations again 300 ms later. Returns at once; a
  // failed start is logged. The refresh does not look at the running flag:
  // it writes and publishes with discovery stopped too.
  void refresh_livewire_terminal(std::shared_ptr<model::AppHandle> app, const std::string& host);

  const std::shared_ptr<Store>& store() const { return store_; }
  // What push_streams last delivered to the application managing this.
  StreamDelivery& delivery() { return delivery_; }

  // Sets the stream time-to-live of the table (Store::set_stream_ttl_secs:
  // clamped to 120..600); returns the value set.
  std::uint64_t set_stream_ttl_secs(std::uint64_t secs) { return store_->set_stream_ttl_secs(secs); }

  // True while a thread set runs.
  bool running() const;

 private:
  IpState(model::Spawner spawn, ListInterfaces interfaces);
  void stop_locked();

  model::Spawner spawn_;
  ListInterfaces interfaces_;
  std::shared_ptr<Store> store_;
  StreamDelivery delivery_;
  mutable std::mutex threads_mutex_;
  std::optional<model::ThreadSet> threads_;
};

}  // namespace ip::discovery
