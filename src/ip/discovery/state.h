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

#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/thread.h"
#include "net/iface.h"

namespace ip::discovery {

// The running discovery threads in start order and the flag they all poll.
struct Threads {
  std::vector<std::thread> handles;
  model::RunningFlag running;
};

class IpState {
 public:
  // How threads are started and which interfaces exist; the product uses
  // model::spawn_named and net::interfaces_named.
  using Spawn = std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;
  using ListInterfaces = std::function<std::vector<net::IfacePair>()>;

  // An empty table and no threads.
  static std::shared_ptr<IpState> create();
  static std::shared_ptr<IpState> create(Spawn spawn, ListInterfaces interfaces);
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
  std::expected<void, std::string> start(std::shared_ptr<app::AppHandle> app, const std::vector<std::string>& names);

  // Clears the running flag and joins every thread in start order. The
  // table is kept. Does nothing when stopped.
  void stop();

  // After a route: starts the detached "lwrp-refresh:{host}", which reads
  // that terminal's destinations again 300 ms later. Returns at once; a
  // failed start is logged. The refresh writes nothing once discovery has
  // stopped (or was never running).
  void refresh_livewire_terminal(std::shared_ptr<app::AppHandle> app, const std::string& host);

  const std::shared_ptr<Store>& store() const { return store_; }

  // True while a thread set runs.
  bool running() const;

 private:
  IpState(Spawn spawn, ListInterfaces interfaces);
  void stop_locked();

  Spawn spawn_;
  ListInterfaces interfaces_;
  std::shared_ptr<Store> store_;
  mutable std::mutex threads_mutex_;
  std::optional<Threads> threads_;
};

}  // namespace ip::discovery
