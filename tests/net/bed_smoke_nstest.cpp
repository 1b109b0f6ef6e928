// The test bed itself: a datagram sent from the peer namespace reaches a
// multicast listener opened in the dut namespace on the veth link.
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/listener.h"
#include "support/netns.h"

TEST(Bed, MulticastCrossesTheVethPair) {
  SURVANE_BED(bed);
  const auto group = *net::Ipv4::parse("239.69.1.10");
  const auto dut = *net::Ipv4::parse(bed->link().dut_addr);
  bed->enter_dut();
  // The group is joined before the sender starts, because a multicast datagram sent before the
  // join is not delivered later.
  auto sock = net::open_listener_on(5004, group, dut, net::ReadTimeout::millis(200));
  ASSERT_TRUE(sock.has_value()) << sock.error().text();

  std::thread sender = bed->peer_thread([&] {
    net::Socket out(::socket(AF_INET, SOCK_DGRAM, 0));
    const auto peer = *net::Ipv4::parse(bed->link().peer_addr);
    in_addr ifa{};
    // Names the outgoing interface by its own address, so the datagrams leave on the veth link and
    // not wherever the routing table points.
    ifa.s_addr = peer.to_network();
    ::setsockopt(out.fd(), IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
    constexpr std::string_view hello = "hello";
    for (int i = 0; i < 20; ++i) {
      (void)out.send_to({reinterpret_cast<const std::uint8_t*>(hello.data()), hello.size()}, group, 5004);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::array<std::uint8_t, 64> buf{};
  std::optional<net::Received> got;
  // An empty result is a read time-out, not an error, so the loop tries again. Twenty reads of 200
  // ms wait up to about 4 s, well past the sender's 20 sends at 50 ms, about 1 s.
  for (int i = 0; i < 20 && !got; ++i) {
    auto r = sock->receive(buf);
    ASSERT_TRUE(r.has_value());
    got = *r;
  }
  sender.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->size, 5u);
  EXPECT_EQ(got->from.to_string(), bed->link().peer_addr);
}
