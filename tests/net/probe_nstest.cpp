// The page's socket checks in the test bed: whether port 5353 can be
// shared beside whatever holds it, and the local-network probe's datagram
// as the peer namespace receives it.
#include "net/probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <string>
#include <vector>

#include "net/listener.h"
#include "support/netns.h"

namespace {

// A UDP socket bound to 0.0.0.0:`port`, with address and port reuse when
// `share`; none when the bind fails.
net::Socket bound_udp(std::uint16_t port, bool share) {
  net::Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  if (share) {
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return net::Socket();
  return sock;
}

TEST(Probe, MdnsAvailableUnlessThePortIsHeldExclusively) {
  SURVANE_BED(bed);
  struct Case {
    std::string what;
    bool held, shared;
    bool available;
  };
  const std::vector<Case> cases = {
      {"nothing holds 5353", false, false, true},
      {"a responder holds 5353 with reuse", true, true, true},
      {"a program holds 5353 exclusively", true, false, false},
  };
  for (const auto& c : cases) {
    bed->in_dut([&] {
      net::Socket holder;
      if (c.held) {
        holder = bound_udp(net::MDNS_PORT, c.shared);
        ASSERT_TRUE(holder.valid()) << c.what;
      }
      EXPECT_EQ(net::mdns_available(), c.available) << c.what;
      // The check's own socket is gone: an exclusive bind succeeds after it.
      if (!c.held) {
        EXPECT_TRUE(bound_udp(net::MDNS_PORT, false).valid()) << c.what;
      }
    });
  }
}

TEST(Probe, LocalNetworkProbeSendsOneEmptyDatagramToAllHosts) {
  SURVANE_BED(bed);
  net::Socket rx;
  bed->in_peer([&] { rx = bound_udp(1, false); });
  ASSERT_TRUE(rx.valid());
  timeval tv{5, 0};
  ASSERT_EQ(::setsockopt(rx.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);

  bed->in_dut([] { net::probe_local_network(); });
  std::array<std::uint8_t, 16> buf{};
  const auto got = rx.receive(buf);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  ASSERT_TRUE(got->has_value()) << "no datagram reached the peer";
  EXPECT_EQ((*got)->size, 0u);
  EXPECT_EQ((*got)->from.to_string(), bed->link().dut_addr);
  EXPECT_NE((*got)->from_port, 1) << "sent from a port of the system's choice";
}

}  // namespace
