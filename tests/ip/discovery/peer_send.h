// Sends UDP datagrams from the peer side of the namespace test bed: a
// socket born in the peer namespace, its multicast going out of the peer
// address's link.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "net/listener.h"
#include "support/netns.h"

namespace peertest {

inline void send_from_peer(const testbed::Bed& bed, const std::vector<std::vector<std::uint8_t>>& datagrams,
                           net::Ipv4 to, std::uint16_t port, int link = 0) {
  bed.in_peer([&] {
    net::Socket out(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    in_addr ifa{};
    ifa.s_addr = net::Ipv4::parse(bed.link(link).peer_addr)->to_network();
    ::setsockopt(out.fd(), IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
    for (const auto& d : datagrams) (void)out.send_to(d, to, port);
  });
}

}  // namespace peertest
