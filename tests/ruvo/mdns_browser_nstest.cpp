// The mDNS browser over real sockets in the namespace test bed: against
// python3-zeroconf as an independent responder, and against a listener of
// our own that records the queries it sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "dns_packet.h"
#include "mdns.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using ruvo::mdns::browser;
using ruvo::mdns::ipv4;

constexpr const char* RAV_SESSION = "_ravenna_session._sub._rtsp._tcp.local.";
constexpr const char* HTTP = "_http._tcp.local.";

std::string write_config(const testbed::Bed& bed, const std::string& name, const std::string& json) {
  const std::string path = bed.dir() + "/" + name;
  std::ofstream(path) << json;
  return path;
}

testbed::Process& start_zeroconf(testbed::Bed& bed, const std::string& address, const std::string& config) {
  auto& p = bed.spawn_peer(
      {"/usr/bin/python3", testbed::source_dir() + "/tests/ruvo/peers/zeroconf_peer.py", address, config});
  EXPECT_TRUE(p.wait_for_output("ready", 20s)) << p.output();
  return p;
}

using testbed::eventually;

const char* PLANT = R"([
 {"type": "_netaudio-arc._udp.local.", "name": "Stagebox-1", "port": 4455, "server": "stagebox-1.local.",
  "address": "10.77.0.2", "txt": {"mf": "Audinate", "md": "DIO", "id": "0011"}},
 {"type": "_netaudio-cmc._udp.local.", "name": "Stagebox-1", "port": 8800, "server": "stagebox-1.local.",
  "address": "10.77.0.2", "txt": {"id": "0011"}},
 {"type": "_netaudio-chan._udp.local.", "name": "Out 1@Stagebox-1", "port": 5004, "server": "stagebox-1-flow.local.",
  "address": "239.69.1.2", "txt": {"channels": "Out 1,Out 2"}},
 {"type": "_ravenna_session._sub._rtsp._tcp.local.", "name": "Mic 1", "port": 554, "server": "rav.local.",
  "address": "10.77.0.2", "txt": {}},
 {"type": "_ravenna_session._sub._rtsp._tcp.local.", "name": "Mic 2", "port": 8554, "server": "rav.local.",
  "address": "10.77.0.2", "txt": {}},
 {"type": "_http._tcp.local.", "name": "Web", "port": 80, "server": "web.local.", "address": "10.77.0.2",
  "txt": {"path": "/index.html", "flag": null}}
])";

// python3-zeroconf 0.47 also sends NSEC records whose bitmap it writes
// with 16-bit window and length fields; the walk skips them by their data
// length and still takes the records after them.
TEST(Browser, PublishesWhatZeroconfAnnounces) {
  SURVANE_BED(bed);
  start_zeroconf(*bed, bed->link().peer_addr, write_config(*bed, "plant.json", PLANT));
  bed->enter_dut();
  browser b;
  b.add_service_type(RAV_SESSION);
  b.add_service_type("_ravenna._sub._rtsp._tcp.local.");
  b.add_service_type(HTTP);
  b.add_service_type(HTTP);  // registered once
  ASSERT_TRUE(b.start(bed->link().dut_addr)) << b.last_socket_error();
  EXPECT_EQ(b.state().extra_types.size(), 3u);

  EXPECT_EQ(b.wait_for(1, 8000), 1u);
  ASSERT_TRUE(eventually(
      [&] {
        const auto s = b.services(RAV_SESSION);
        const auto h = b.services(HTTP);
        const auto bundles = b.bundles_for("out 1@stagebox-1");
        return s.size() == 2 && s[0].ip != ipv4{} && s[1].ip != ipv4{} && h.size() == 1 && !h[0].txt.empty() &&
               h[0].ip != ipv4{} && bundles.size() == 1 && bundles[0].ip != ipv4{} && bundles[0].channels.size() == 2 &&
               !b.devices().empty() && !b.devices()[0].model.empty();
      },
      10s));

  const auto devices = b.devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].name, "Stagebox-1");
  EXPECT_EQ(devices[0].host, "stagebox-1.local.");
  EXPECT_EQ(devices[0].manufacturer, "Audinate");
  EXPECT_EQ(devices[0].model, "DIO");
  EXPECT_EQ(devices[0].ip, (ipv4{10, 77, 0, 2}));
  EXPECT_EQ(devices[0].port, 4455);
  EXPECT_EQ(devices[0].second_port, 8800);

  const auto bundles = b.bundles_for("out 1@stagebox-1");
  EXPECT_EQ(bundles[0].name, "Out 1@Stagebox-1._netaudio-chan._udp.local.");
  EXPECT_EQ(bundles[0].ip, (ipv4{239, 69, 1, 2}));
  EXPECT_TRUE(bundles[0].multicast);
  EXPECT_EQ(bundles[0].port, 5004);
  EXPECT_EQ(bundles[0].channels, (std::vector<std::string>{"Out 1", "Out 2"}));

  // Two sessions on one host: both get its address.
  const auto sessions = b.services(RAV_SESSION);
  EXPECT_EQ(sessions[0].instance, std::string("Mic 1.") + RAV_SESSION);
  EXPECT_EQ(sessions[0].port, 554);
  EXPECT_EQ(sessions[1].instance, std::string("Mic 2.") + RAV_SESSION);
  EXPECT_EQ(sessions[1].port, 8554);
  for (const auto& s : sessions) {
    EXPECT_EQ(s.ip, (ipv4{10, 77, 0, 2})) << s.instance;
    EXPECT_EQ(s.host, "rav.local.");
    EXPECT_EQ(s.type, RAV_SESSION);
  }
  const auto web = b.services(HTTP);
  EXPECT_EQ(web[0].port, 80);
  std::vector<std::pair<std::string, std::string>> txt = web[0].txt;
  std::sort(txt.begin(), txt.end());
  EXPECT_EQ(txt, (std::vector<std::pair<std::string, std::string>>{{"flag", ""}, {"path", "/index.html"}}));
  EXPECT_TRUE(b.services("_https._tcp.local.").empty());
  b.stop();
  bed->leave();
}

// A device that leaves says goodbye (RFC 6762 10.1): python3-zeroconf
// sends its records again with TTL 0 when it closes, and the browser then
// drops the device and the service within about a second.
TEST(Browser, ForgetsWhatZeroconfWithdraws) {
  SURVANE_BED(bed);
  auto& peer = start_zeroconf(*bed, bed->link().peer_addr,
                              write_config(*bed, "leaving.json", R"([
 {"type": "_netaudio-arc._udp.local.", "name": "Leaving", "port": 4440, "server": "leaving.local.",
  "address": "10.77.0.2", "txt": {"mf": "Audinate"}},
 {"type": "_http._tcp.local.", "name": "Leaving Web", "port": 80, "server": "leaving.local.",
  "address": "10.77.0.2", "txt": {}}])"));
  bed->enter_dut();
  browser b;
  b.add_service_type(HTTP);
  ASSERT_TRUE(b.start(bed->link().dut_addr)) << b.last_socket_error();
  ASSERT_TRUE(eventually(
      [&] {
        const auto web = b.services(HTTP);
        return b.devices().size() == 1 && web.size() == 1 && web[0].ip != ipv4{};
      },
      10s));
  bed->leave();
  peer.stop();
  bed->enter_dut();
  EXPECT_TRUE(eventually([&] { return b.devices().empty() && b.services(HTTP).empty(); }, 5s))
      << b.devices().size() << " devices, " << b.services(HTTP).size() << " services left";
  {
    std::lock_guard<std::mutex> g(b.state().mutex);
    EXPECT_TRUE(b.state().names.empty());
  }
  b.stop();
  bed->leave();
}

// Sends `count` PTR records of instances nobody will resolve, 32 to a
// datagram, from the peer side.
void flood_unresolved(const std::string& from, int count) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  in_addr iface{};
  ::inet_pton(AF_INET, from.c_str(), &iface);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5353);
  ::inet_pton(AF_INET, "224.0.0.251", &to.sin_addr);
  for (int i = 0; i < count; i += 32) {
    dnstest::Packet p;
    for (int j = i; j < std::min(count, i + 32); ++j)
      p.an(HTTP, ruvo::mdns::TYPE_PTR, dnstest::ptr("junk" + std::to_string(j) + "." + HTTP), 4500);
    const auto b = p.bytes();
    (void)::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(1ms);
  }
  ::close(fd);
}

// A flood of names that never resolve fills the name table; a device that
// python3-zeroconf announces meanwhile is found at once, and the flood's
// names leave at their hold.
TEST(Browser, FindsZeroconfDuringAFloodOfUnresolvedNames) {
  SURVANE_BED(bed);
  bed->enter_dut();
  browser b;
  b.add_service_type(HTTP);
  ASSERT_TRUE(b.start(bed->link().dut_addr));
  bed->leave();
  bed->peer_thread([&] { flood_unresolved(bed->link().peer_addr, 4096); }).join();
  const auto flooded = std::chrono::steady_clock::now();
  auto names = [&] {
    std::lock_guard<std::mutex> g(b.state().mutex);
    return b.state().names.size();
  };
  ASSERT_TRUE(eventually([&] { return names() == ruvo::mdns::MAX_NAMES; }, 5s)) << names() << " names";
  start_zeroconf(*bed, bed->link().peer_addr,
                 write_config(*bed, "late.json", R"([{"type": "_netaudio-arc._udp.local.", "name": "Late",
                   "port": 4440, "server": "late.local.", "address": "10.77.0.2", "txt": {}}])"));
  // Its announcement takes the place of junk at once: it is found while
  // the flood's names still fill the rest of the table.
  ASSERT_TRUE(eventually([&] { return b.devices().size() == 1; }, ruvo::mdns::UNRESOLVED_HOLD + 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - flooded, ruvo::mdns::UNRESOLVED_HOLD);
  EXPECT_GT(names(), ruvo::mdns::MAX_NAMES / 2) << "the junk has not aged out yet";
  EXPECT_EQ(b.devices()[0].name, "Late");
  EXPECT_TRUE(eventually([&] { return names() == 1; }, ruvo::mdns::UNRESOLVED_HOLD + 5s))
      << names() << " names";  // then the junk is gone, the device stays
  b.stop();
}

// The socket asks for a receive buffer that holds a burst of
// announcements; the kernel grants at most rmem_max, and reports twice
// what it granted (socket(7)).
TEST(Browser, AsksForALargeReceiveBuffer) {
  SURVANE_BED(bed);
  bed->enter_dut();
  long rmem_max = 0, rmem_default = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> rmem_max;
  std::ifstream("/proc/sys/net/core/rmem_default") >> rmem_default;
  browser b;
  ASSERT_TRUE(b.start(bed->link().dut_addr));
  int got = 0;
  socklen_t len = sizeof got;
  ASSERT_EQ(::getsockopt(b.socket_fd(), SOL_SOCKET, SO_RCVBUF, &got, &len), 0);
  b.stop();
  bed->leave();
  if (rmem_max <= rmem_default) GTEST_SKIP() << "rmem_max " << rmem_max << " leaves no room above the default";
  EXPECT_EQ(got, 2 * std::min<long>(ruvo::mdns::SOCKET_RECEIVE_BUFFER, rmem_max));
}

// A browser joined on one interface must not hear the mDNS traffic of
// another interface that a second browser joined (IP_MULTICAST_ALL).
TEST(Browser, HearsOnlyItsOwnInterface) {
  SURVANE_BED_LINKS(bed, 2);
  start_zeroconf(*bed, bed->link(1).peer_addr,
                 write_config(*bed, "one.json", R"([{"type": "_netaudio-arc._udp.local.", "name": "Far", "port": 4440,
                   "server": "far.local.", "address": "10.77.1.2", "txt": {}}])"));
  bed->enter_dut();
  browser near, far;
  ASSERT_TRUE(near.start(bed->link(0).dut_addr));
  ASSERT_TRUE(far.start("dut1"));  // by interface name
  EXPECT_EQ(far.wait_for(1, 8000), 1u);
  ASSERT_EQ(far.devices().size(), 1u);
  EXPECT_EQ(far.devices()[0].ip, (ipv4{10, 77, 1, 2}));
  std::this_thread::sleep_for(1500ms);  // several more browse and resolve turns
  EXPECT_TRUE(near.devices().empty());
  EXPECT_TRUE(near.state().names.empty());
  near.stop();
  far.stop();
  bed->leave();
}

// Records the queries that reach the peer side.
class QuerySniffer {
 public:
  explicit QuerySniffer(const std::string& peer_addr) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5353);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ip_mreq m{};
    ::inet_pton(AF_INET, "224.0.0.251", &m.imr_multiaddr);
    ::inet_pton(AF_INET, peer_addr.c_str(), &m.imr_interface);
    ok_ = ::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
    thread_ = std::thread([this] {
      std::uint8_t buf[4096];
      while (running_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) continue;
        std::lock_guard<std::mutex> g(mu_);
        packets_.push_back({std::chrono::steady_clock::now(), std::vector<std::uint8_t>(buf, buf + n)});
      }
    });
  }
  ~QuerySniffer() {
    running_ = false;
    thread_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  struct Packet {
    std::chrono::steady_clock::time_point at;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Packet> packets() {
    std::lock_guard<std::mutex> g(mu_);
    return packets_;
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu_);
    packets_.clear();
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> running_{true};
  std::mutex mu_;
  std::vector<Packet> packets_;
  std::thread thread_;
};

// The questions of a query packet as (name, type).
std::vector<std::pair<std::string, std::uint16_t>> questions(const std::vector<std::uint8_t>& p) {
  std::vector<std::pair<std::string, std::uint16_t>> out;
  if (p.size() < 12) return out;
  std::size_t at = 12;
  const std::size_t n = (p[4] << 8) | p[5];
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = ruvo::mdns::read_name(p.data(), p.size(), at);
    if (!ruvo::mdns::skip_name(p.data(), p.size(), at) || at + 4 > p.size()) break;
    out.emplace_back(name, static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]));
    at += 4;
  }
  return out;
}

TEST(Browser, QueriesAndLifecycle) {
  SURVANE_BED(bed);
  std::unique_ptr<QuerySniffer> sniffer;
  std::thread make = bed->peer_thread([&] { sniffer = std::make_unique<QuerySniffer>(bed->link().peer_addr); });
  make.join();
  ASSERT_TRUE(sniffer->ok());
  bed->enter_dut();
  browser b;
  b.add_service_type(HTTP);
  // Names waiting to be resolved: nine go out as 4 + 4 + 1.
  {
    std::lock_guard<std::mutex> g(b.state().mutex);
    for (int i = 0; i < 9; ++i) b.state().pending.push_back("n" + std::to_string(i) + "._http._tcp.local.");
  }
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(b.start(bed->link().dut_addr));
  const int fd = b.socket_fd();
  EXPECT_TRUE(b.start("something else"));  // already running: unchanged
  EXPECT_EQ(b.socket_fd(), fd);

  ASSERT_TRUE(eventually([&] { return sniffer->packets().size() >= 4; }, 2s));
  auto packets = sniffer->packets();
  const auto browse = questions(packets[0].bytes);
  ASSERT_EQ(browse.size(), 5u);
  EXPECT_EQ(browse[0], (std::pair<std::string, std::uint16_t>{"_netaudio-arc._udp.local.", 12}));
  EXPECT_EQ(browse[1].first, "_netaudio-cmc._udp.local.");
  EXPECT_EQ(browse[2].first, "_netaudio-dbc._udp.local.");
  EXPECT_EQ(browse[3].first, "_netaudio-chan._udp.local.");
  EXPECT_EQ(browse[4].first, HTTP);
  EXPECT_LT(packets[0].at - t0, 500ms);  // at once, not after the 800 ms period
  EXPECT_EQ(packets[0].bytes[0] | packets[0].bytes[1] | packets[0].bytes[2] | packets[0].bytes[3], 0);  // id, flags 0
  std::vector<std::size_t> sizes;
  for (std::size_t i = 1; i < 4; ++i) sizes.push_back(questions(packets[i].bytes).size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 8, 2}));
  EXPECT_EQ(questions(packets[1].bytes)[0], (std::pair<std::string, std::uint16_t>{"n0._http._tcp.local.", 33}));
  EXPECT_EQ(questions(packets[1].bytes)[1].second, 16);
  EXPECT_GE(packets[1].at - t0, 100ms);  // the resolve timer is first due at 150 ms

  // wait_for with n = 0 waits the whole time.
  const auto w0 = std::chrono::steady_clock::now();
  EXPECT_EQ(b.wait_for(0, 300), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - w0, 290ms);

  // Stop, then start again: a new socket, a browse query at once.
  b.stop();
  EXPECT_EQ(b.socket_fd(), -1);
  b.stop();  // nothing more
  sniffer->clear();
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(b.start(bed->link().dut_addr));
  ASSERT_TRUE(eventually([&] { return !sniffer->packets().empty(); }, 1s));
  EXPECT_LT(sniffer->packets()[0].at - t1, 500ms);
  EXPECT_EQ(questions(sniffer->packets()[0].bytes).size(), 5u);

  // Port 5353 held by a socket without reuse: start fails with the bind error.
  b.stop();
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5353);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  browser other;
  EXPECT_FALSE(other.start(""));
  EXPECT_EQ(other.last_socket_error(), EADDRINUSE);
  EXPECT_EQ(other.socket_fd(), -1);
  ::close(holder);
  EXPECT_TRUE(other.start("no-such-interface"));  // default interface
  EXPECT_EQ(other.last_socket_error(), 0);
  browser second;  // a second browser on the port shares it
  EXPECT_TRUE(second.start(bed->link().dut_addr));
  other.stop();
  second.stop();
  bed->leave();
  sniffer.reset();
}

}  // namespace
