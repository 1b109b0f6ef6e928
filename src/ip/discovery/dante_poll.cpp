#include "ip/discovery/dante_poll.h"

#include <chrono>

namespace ip::discovery {

void libdante_poll_loop(net::Ipv4 /*iface*/, std::string /*nic*/, std::shared_ptr<Store> /*store*/,
                        model::RunningFlag running, std::shared_ptr<app::AppHandle> /*app*/) {
  // Browsing through the control library is not wired in yet: the thread
  // only keeps its place in the discovery thread set until it is stopped.
  while (model::sleep_while_running(running, std::chrono::milliseconds(100))) {
  }
}

}  // namespace ip::discovery
