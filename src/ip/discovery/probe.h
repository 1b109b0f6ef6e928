// The hand-off from stream discovery to device discovery: every host that
// announces a stream may have a web management page worth listing. Device
// discovery installs the receiver of the hand-off when it exists; until
// then the hand-off does nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "model/app.h"
#include "net/ipv4.h"

namespace ip::discovery {

// What device discovery does with one address: look for a web page on it.
// Must return quickly (it starts its own work, which keeps `app`) and must
// not throw.
using WebuiProbe =
    std::function<void(const std::shared_ptr<model::AppHandle>& app, net::Ipv4 address, const std::string& nic)>;

// Installs the receiver (an empty function removes it); returns the previous one.
WebuiProbe set_webui_probe(WebuiProbe probe);

// Hands `address`, seen on interface `nic`, to device discovery. Does
// nothing when `skip` is set (a sender without an IPv4 address) or when no
// receiver is installed. The caller relies on no effect.
void probe_device_webui(const std::shared_ptr<model::AppHandle>& app, bool skip, net::Ipv4 address,
                        const std::string& nic);

}  // namespace ip::discovery
