// Multicast listeners on real links between the test bed's namespaces.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "model/thread.h"
#include "net/iface.h"
#include "net/listener.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using net::Ipv4;

Ipv4 ip(const std::string& text) { return *Ipv4::parse(text); }

const Ipv4 GROUP = ip("239.69.1.10");
constexpr auto TIMEOUT = net::ReadTimeout::millis(100);

// Sends `text` to the group a number of times from the peer namespace,
// out of the peer end of link `link`. `done` is set after the last one.
struct Sender {
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;
  void join() {
    if (thread.joinable()) thread.join();
  }
};

Sender send_from_peer(const testbed::Bed& bed, int link, std::uint16_t port, std::string text, int count = 15) {
  Sender s;
  s.thread = bed.peer_thread([&bed, link, port, text = std::move(text), count, done = s.done] {
    net::Socket out(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    in_addr ifa{};
    ifa.s_addr = ip(bed.link(link).peer_addr).to_network();
    ::setsockopt(out.fd(), IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
    for (int i = 0; i < count; ++i) {
      (void)out.send_to({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, GROUP, port);
      std::this_thread::sleep_for(40ms);
    }
    done->store(true);
  });
  return s;
}

// Every datagram text that arrives until the senders are done, and a
// little after (a slow machine only makes the wait longer, never the
// result different).
std::vector<std::string> drain(const net::Socket& sock, const std::vector<const Sender*>& senders) {
  std::vector<std::string> got;
  std::array<std::uint8_t, 256> buf{};
  const auto all_done = [&] {
    return std::all_of(senders.begin(), senders.end(), [](const Sender* s) { return s->done->load(); });
  };
  std::optional<std::chrono::steady_clock::time_point> end;
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (!end && all_done()) end = std::chrono::steady_clock::now() + 150ms;
    if (end && std::chrono::steady_clock::now() >= *end) break;
    auto r = sock.receive(buf);
    if (!r.has_value()) {
      ADD_FAILURE() << r.error().text();
      break;
    }
    if (*r) got.emplace_back(reinterpret_cast<const char*>(buf.data()), (*r)->size);
  }
  return got;
}

TEST(Listener, OpenListenerOnReceivesFromThePeerAndTimesOut) {
  SURVANE_BED(bed);
  bed->enter_dut();
  auto sock = net::open_listener_on(5004, GROUP, ip(bed->link().dut_addr), TIMEOUT);
  ASSERT_TRUE(sock.has_value()) << sock.error().text();

  // Nothing sent yet: the read time-out gives none, quickly.
  std::array<std::uint8_t, 16> buf{};
  const auto start = std::chrono::steady_clock::now();
  auto idle = sock->receive(buf);
  ASSERT_TRUE(idle.has_value());
  EXPECT_FALSE(idle->has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  auto sender = send_from_peer(*bed, 0, 5004, "announce");
  const auto got = drain(*sock, {&sender});
  sender.join();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "announce");

  // A longer datagram is cut to the buffer.
  auto big = send_from_peer(*bed, 0, 5004, std::string(100, 'x'), 3);
  std::array<std::uint8_t, 10> small{};
  std::optional<net::Received> r;
  for (int i = 0; i < 40 && !(r && small[0] == 'x'); ++i) r = *sock->receive(small);
  big.join();
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(small[0], 'x');
  EXPECT_EQ(r->size, 10u);
  EXPECT_EQ(r->from, ip(bed->link().peer_addr));
  bed->leave();
}

TEST(Listener, OpenListenerOnUnknownInterfaceFailsAtTheJoin) {
  SURVANE_BED(bed);
  bed->enter_dut();
  auto sock = net::open_listener_on(5004, GROUP, ip("10.99.99.99"), TIMEOUT);
  ASSERT_FALSE(sock.has_value());
  EXPECT_EQ(sock.error().code, ENODEV);
  EXPECT_EQ(sock.error().text(), "No such device (os error 19)");
  bed->leave();
}

TEST(Listener, SeveralListenersShareThePort) {
  SURVANE_BED(bed);
  bed->enter_dut();
  auto a = net::open_listener_on(9875, ip("239.255.255.255"), ip(bed->link().dut_addr), TIMEOUT);
  auto b = net::open_listener_on(9875, ip("239.255.255.255"), ip(bed->link().dut_addr), TIMEOUT);
  auto c = net::open_listener(9875, ip("239.255.255.255"), TIMEOUT);
  ASSERT_TRUE(a.has_value()) << a.error().text();
  ASSERT_TRUE(b.has_value()) << b.error().text();
  ASSERT_TRUE(c.has_value()) << c.error().text();
  bed->leave();
}

// Linux hands a wildcard-bound socket the datagrams of every group joined
// by any socket on any interface unless IP_MULTICAST_ALL is 0. With two
// links, a datagram that arrives on one reaches only that link's listener.
TEST(Listener, DatagramReachesOnlyTheListenerOfItsInterface) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  auto on0 = net::open_listener_on(5004, GROUP, ip(bed->link(0).dut_addr), TIMEOUT);
  auto on1 = net::open_listener_on(5004, GROUP, ip(bed->link(1).dut_addr), TIMEOUT);
  ASSERT_TRUE(on0.has_value()) << on0.error().text();
  ASSERT_TRUE(on1.has_value()) << on1.error().text();

  // The control: a plain socket joined on link 1 only, with the Linux
  // default of IP_MULTICAST_ALL, also receives what arrives on link 0.
  net::Socket plain(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int one = 1;
  ::setsockopt(plain.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(5004);
  ASSERT_EQ(::bind(plain.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = GROUP.to_network();
  mreq.imr_interface.s_addr = ip(bed->link(1).dut_addr).to_network();
  ASSERT_EQ(::setsockopt(plain.fd(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq), 0);
  timeval tv{0, 100000};
  ::setsockopt(plain.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  auto sender = send_from_peer(*bed, 0, 5004, "link0", 8);
  std::vector<std::string> got0, got1, got_plain;
  std::thread r1([&] { got1 = drain(*on1, {&sender}); });
  std::thread rp([&] { got_plain = drain(plain, {&sender}); });
  got0 = drain(*on0, {&sender});
  r1.join();
  rp.join();
  sender.join();

  // Every socket of the port gets its own copy: none is load-balanced away.
  EXPECT_EQ(got0.size(), 8u) << "the listener of link 0";
  EXPECT_TRUE(got1.empty()) << "the listener of link 1 got " << got1.size() << " datagrams of link 0";
  EXPECT_EQ(got_plain.size(), 8u) << "without IP_MULTICAST_ALL = 0 the leak is real";
  bed->leave();
}

TEST(Listener, OpenListenerJoinsEveryUsableInterface) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  ASSERT_EQ(net::ipv4_ifaces().size(), 2u);
  auto sock = net::open_listener(5006, GROUP, TIMEOUT);
  ASSERT_TRUE(sock.has_value()) << sock.error().text();
  auto s0 = send_from_peer(*bed, 0, 5006, "via0", 8);
  auto s1 = send_from_peer(*bed, 1, 5006, "via1", 8);
  const auto got = drain(*sock, {&s0, &s1});
  s0.join();
  s1.join();
  EXPECT_NE(std::find(got.begin(), got.end(), "via0"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "via1"), got.end());
  bed->leave();
}

// Another program holds the port on the interface's own address without
// port reuse: the wildcard bind is refused with EADDRINUSE, and the
// listener binds to the group address instead and still joins.
TEST(Listener, OpenListenerFallsBackToTheGroupAddressWhenThePortIsHeld) {
  SURVANE_BED(bed);
  bed->enter_dut();
  net::Socket holder(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_port = htons(5008);
  own.sin_addr.s_addr = ip(bed->link().dut_addr).to_network();
  ASSERT_EQ(::bind(holder.fd(), reinterpret_cast<const sockaddr*>(&own), sizeof own), 0);

  auto sock = net::open_listener(5008, GROUP, TIMEOUT);
  ASSERT_TRUE(sock.has_value()) << sock.error().text();
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  ASSERT_EQ(::getsockname(sock->fd(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
  EXPECT_EQ(Ipv4::from_network(bound.sin_addr.s_addr), GROUP);
  EXPECT_EQ(ntohs(bound.sin_port), 5008);

  auto sender = send_from_peer(*bed, 0, 5008, "held", 8);
  const auto got = drain(*sock, {&sender});
  sender.join();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "held");

  // Held on the wildcard address, the fallback bind is refused too, and
  // that second error is what comes back.
  net::Socket wide(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(5010);
  ASSERT_EQ(::bind(wide.fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
  auto refused = net::open_listener(5010, GROUP, TIMEOUT);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Address already in use (os error 98)");
  bed->leave();
}

// The receive loop: retries the open until it works, hands each datagram
// to the handler, turns after every receive attempt, leaves when the flag
// is cleared.
TEST(Listener, RunListenerRetriesThenReceivesUntilStopped) {
  SURVANE_BED(bed);
  bed->enter_dut();
  auto flag = model::make_running_flag();
  std::atomic<int> attempts{0}, failures{0}, opened{0}, turns{0};
  std::mutex m;
  std::vector<std::string> got;
  const auto dut = ip(bed->link().dut_addr);
  net::ListenerHooks hooks;
  hooks.open = [&]() -> std::expected<net::Socket, net::OsError> {
    if (++attempts < 3) return std::unexpected(net::OsError::from_errno(ENODEV));
    return net::open_listener_on(5012, GROUP, dut, TIMEOUT);
  };
  hooks.open_failed = [&](const net::OsError& e) {
    EXPECT_EQ(e.code, ENODEV);
    ++failures;
  };
  hooks.opened = [&] { ++opened; };
  hooks.datagram = [&](std::span<const std::uint8_t> data, const net::Received& from) {
    std::lock_guard lock(m);
    got.emplace_back(reinterpret_cast<const char*>(data.data()), data.size());
    EXPECT_EQ(from.from, ip(bed->link().peer_addr));
  };
  hooks.turn = [&] { ++turns; };
  auto thread = model::spawn_named("ip-sap:dut0", [&] { net::run_listener(flag, 20ms, 8192, hooks); });
  ASSERT_TRUE(thread.has_value());
  for (int i = 0; i < 1000 && opened == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(opened, 1);
  auto sender = send_from_peer(*bed, 0, 5012, "sap", 5);
  sender.join();
  std::this_thread::sleep_for(150ms);
  flag->store(false);
  const auto stop = std::chrono::steady_clock::now();
  thread->join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 2s) << "leaves after a read time-out, not later";
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(failures, 2);
  EXPECT_GE(turns, 2);
  std::lock_guard lock(m);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "sap");
  bed->leave();
}

TEST(Listener, RunListenerGivesUpRetryingWhenStopped) {
  auto flag = model::make_running_flag();
  std::atomic<int> attempts{0};
  net::ListenerHooks hooks;
  hooks.open = [&]() -> std::expected<net::Socket, net::OsError> {
    ++attempts;
    return std::unexpected(net::OsError::from_errno(EACCES));
  };
  std::thread t([&] { net::run_listener(flag, 3000ms, 64, hooks); });
  std::this_thread::sleep_for(50ms);
  flag->store(false);
  const auto stop = std::chrono::steady_clock::now();
  t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stop, 2500ms) << "the 3 s pause is cut short";
  EXPECT_EQ(attempts, 1);
  net::run_listener(model::make_running_flag(false), 10ms, 64, hooks);
  EXPECT_EQ(attempts, 1) << "a cleared flag opens nothing";
}

}  // namespace

// Listeners of one port on two interfaces, both links carrying traffic:
// each listener gets every datagram of its own link and none of the other.
TEST(Listener, ListenersOfOnePortOnTwoInterfacesEachGetTheirOwnLink) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  auto on0 = net::open_listener_on(5006, GROUP, ip(bed->link(0).dut_addr), TIMEOUT);
  auto on1 = net::open_listener_on(5006, GROUP, ip(bed->link(1).dut_addr), TIMEOUT);
  ASSERT_TRUE(on0.has_value()) << on0.error().text();
  ASSERT_TRUE(on1.has_value()) << on1.error().text();
  auto s0 = send_from_peer(*bed, 0, 5006, "link0", 10);
  auto s1 = send_from_peer(*bed, 1, 5006, "link1", 10);
  std::vector<std::string> got0, got1;
  std::thread r1([&] { got1 = drain(*on1, {&s0, &s1}); });
  got0 = drain(*on0, {&s0, &s1});
  r1.join();
  s0.join();
  s1.join();
  EXPECT_EQ(got0, std::vector<std::string>(10, "link0"));
  EXPECT_EQ(got1, std::vector<std::string>(10, "link1"));
  bed->leave();
}
