// The RAVENNA and Dante poll loop of one interface: turns the mDNS browse
// tables of the control library into stream entries.
#pragma once

#include <memory>
#include <string>

#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/thread.h"
#include "net/ipv4.h"

namespace ip::discovery {

// The body of "ip-dante:{}"; returns when `running` is cleared.
void libdante_poll_loop(net::Ipv4 iface, std::string nic, std::shared_ptr<Store> store,
                        model::RunningFlag running, std::shared_ptr<app::AppHandle> app);

}  // namespace ip::discovery
