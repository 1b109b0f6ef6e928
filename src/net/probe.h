// Socket checks the page makes before discovery starts.
#pragma once

#include <cstdint>

namespace net {

inline constexpr std::uint16_t MDNS_PORT = 5353;

// A UDP socket with address and port reuse binds 0.0.0.0:5353 (so a
// running mDNS responder does not make it fail); false at the first step
// that fails. The socket is closed at once.
bool mdns_available();

// One empty datagram from 0.0.0.0 port 0 to 224.0.0.1 port 1, so that the
// system asks for the local-network permission before discovery needs it;
// errors ignored.
void probe_local_network();

}  // namespace net
