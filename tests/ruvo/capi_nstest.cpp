// Contexts and browse handles of the flat interface over a real browser
// socket in the namespace test bed: reference counting, the list
// conventions with their caches and TXT blocks, waiting, start failures.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "context.h"
#include "dns_packet.h"
#include "ruvo.h"
#include "support/bed_suite.h"

namespace {

using namespace std::chrono_literals;

// Walks the packet in memory and hands each record to on_record together with the context's
// browser state, so the tables fill without a datagram on the wire. The callback gets offsets into
// b, which therefore has to stay alive for the whole walk.
void feed(ruvo_context* ctx, const dnstest::Packet& p) {
  const auto b = p.bytes();
  ruvo::mdns::walk_packet(b.data(), b.size(), [&](int s, std::uint16_t t, std::size_t n, std::size_t d, std::size_t l) {
    return ruvo::mdns::on_record(s, t, b.data(), b.size(), n, d, l, ctx->browser.state());
  });
}

// Puts a device into the browser tables as one packet: "dev1" gets the host "dev1.local." and the
// manufacturer "Maker dev1". The SRV port is 0 on purpose; the list test expects 4440 in its
// place.
void announce(ruvo_context* ctx, const std::string& name, std::array<std::uint8_t, 4> ip) {
  const std::string arc = name + "._netaudio-arc._udp.local.", host = name + ".local.";
  feed(ctx, dnstest::Packet()
                .an("_netaudio-arc._udp.local.", ruvo::mdns::TYPE_PTR, dnstest::ptr(arc))
                .ad(arc, ruvo::mdns::TYPE_SRV, dnstest::srv(0, host))
                .ad(arc, ruvo::mdns::TYPE_TXT, dnstest::txt({"mf=Maker " + name}))
                .ad(host, ruvo::mdns::TYPE_A, dnstest::a(ip)));
}

// Gives each test its own context, tied to the address of the bed's device-side link.
class Capi : public testbed::BedTest {
 protected:
  void SetUp() override {
    BedTest::SetUp();
    // A skip in the base SetUp returns only from that function. Without this check the lines below
    // would go on and use bed_ in a skipped test.
    if (IsSkipped()) return;
    ASSERT_EQ(ruvo_context_create(&ctx_), RUVO_OK);
    ASSERT_EQ(ruvo_context_set_interface(ctx_, bed_->link().dut_addr.c_str()), RUVO_OK);
  }
  void TearDown() override {
    // Without a bed no context was made. If creation failed, ctx_ is still null, which the destroy
    // function accepts.
    if (bed_) ruvo_context_destroy(ctx_);
  }
  ruvo_context* ctx_ = nullptr;
};

// Handles are distinct but count on one browser: browse_count goes 1, 2, 1, 0, and only the step
// to 0 stops it.
TEST_F(Capi, BrowseHandlesShareOneBrowser) {
  ruvo_browse *a = nullptr, *b = nullptr;
  ASSERT_EQ(ruvo_browse_start(ctx_, &a), RUVO_OK);
  // Kept to show below that the second start reuses this socket instead of opening another.
  const int fd = ctx_->browser.socket_fd();
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ruvo_browse_start(ctx_, &b), RUVO_OK);
  EXPECT_NE(a, b);
  EXPECT_EQ(ctx_->browser.socket_fd(), fd);
  EXPECT_EQ(ctx_->browse_count, 2);
  // Fed while both handles are open; the count of 1 after the restart shows that stopping leaves
  // the tables alone.
  announce(ctx_, "Keep", {10, 0, 0, 1});
  ruvo_browse_stop(a);
  EXPECT_TRUE(ctx_->browser.running());
  ruvo_browse_stop(b);
  EXPECT_FALSE(ctx_->browser.running());
  EXPECT_EQ(ctx_->browser.socket_fd(), -1);
  EXPECT_EQ(ctx_->browse_count, 0);

  // Started again: new socket and thread, tables kept.
  ASSERT_EQ(ruvo_browse_start(ctx_, &a), RUVO_OK);
  EXPECT_TRUE(ctx_->browser.running());
  std::size_t count = 0;
  ASSERT_EQ(ruvo_browse_list(a, nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 1u);
  ruvo_browse_stop(a);
}

// Device functions on several threads each make sure the browser runs.
TEST_F(Capi, ConcurrentStartsShareOneBrowser) {
  // These calls go to the browser itself, so no handle is made. A start that finds the browser
  // already running also has to return true, or ok would stay below 8.
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { ok += ctx_->browser.start(ctx_->interface) ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 8);
  EXPECT_TRUE(ctx_->browser.running());
  // Exactly one socket on port 5353 (0x14E9) in the namespace.
  const std::string table = testbed::read_file("/proc/thread-self/net/udp");
  // A network namespace belongs to a thread, so the table is read through thread-self; /proc/self
  // would show the main thread's.
  std::size_t sockets = 0;
  // The colon and the trailing space tie the match to a whole port column. Going on from at + 1
  // counts each entry once.
  for (std::size_t at = table.find(":14E9 "); at != std::string::npos; at = table.find(":14E9 ", at + 1)) ++sockets;
  EXPECT_EQ(sockets, 1u);
}

TEST_F(Capi, ListConventionAndCaches) {
  ruvo_browse* b = nullptr;
  ASSERT_EQ(ruvo_browse_start(ctx_, &b), RUVO_OK);
  // Device i gets the address 10.0.0.(i + 1), hence the final 2 expected for dev1 below.
  for (int i = 0; i < 5; ++i) announce(ctx_, "dev" + std::to_string(i), {10, 0, 0, static_cast<std::uint8_t>(i + 1)});
  std::size_t count = 0;
  ASSERT_EQ(ruvo_browse_list(b, nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 5u);
  ruvo_device_info two[2];
  // Filled with a non-zero pattern, so that the empty model and the zero second_port and reserved
  // can only come from the call having written them.
  std::memset(two, 0xAB, sizeof two);
  // With room for 2 of the 5 devices the call still succeeds, and count becomes the number copied,
  // not the total.
  ASSERT_EQ(ruvo_browse_list(b, two, 2, &count), RUVO_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(two[0].name, "dev0");
  EXPECT_STREQ(two[1].name, "dev1");
  EXPECT_STREQ(two[1].host, "dev1.local.");
  EXPECT_STREQ(two[1].manufacturer, "Maker dev1");
  EXPECT_STREQ(two[1].model, "");
  EXPECT_EQ(two[1].ip[3], 2);
  EXPECT_EQ(two[1].port, 4440);  // announced as 0
  EXPECT_EQ(two[1].second_port, 0);
  EXPECT_EQ(two[1].reserved, 0u);
  EXPECT_EQ(ruvo_browse_list(b, two, 2, nullptr), RUVO_ERR_ARGUMENT);

  // Services: the TXT block, and which pointers a later call replaces.
  ASSERT_EQ(ruvo_context_add_service_type(ctx_, "_http._tcp.local."), RUVO_OK);
  // The second service gets a PTR record only, so its host, port, address and TXT have to come
  // back empty.
  const std::string web = "Web._http._tcp.local.", bare = "Bare._http._tcp.local.";
  feed(ctx_, dnstest::Packet()
                 .an("_http._tcp.local.", ruvo::mdns::TYPE_PTR, dnstest::ptr(web))
                 .an("_http._tcp.local.", ruvo::mdns::TYPE_PTR, dnstest::ptr(bare))
                 .ad(web, ruvo::mdns::TYPE_TXT, dnstest::txt({"path=/x", "empty"})));
  ruvo_service_info svc[4];
  ASSERT_EQ(ruvo_browse_list_services(b, "_http._tcp.local.", nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 2u);
  ASSERT_EQ(ruvo_browse_list_services(b, "_http._tcp.local.", svc, 4, &count), RUVO_OK);
  ASSERT_EQ(count, 2u);
  // Bare comes first although its record was fed after Web's.
  EXPECT_STREQ(svc[0].instance, bare.c_str());
  EXPECT_STREQ(svc[0].type, "_http._tcp.local.");
  EXPECT_STREQ(svc[0].host, "");
  EXPECT_EQ(svc[0].port, 0);
  EXPECT_EQ(svc[0].ip[0], 0);
  EXPECT_EQ(svc[0].txt[0], '\0');  // no pairs: a single empty item
  // 16 bytes: "path=/x" and its NUL, "empty=" and its NUL, then the literal's own NUL as the empty
  // final item. The key announced without a value gains an equals sign.
  const char want[] = "path=/x\0empty=\0";
  EXPECT_EQ(std::memcmp(svc[1].txt, want, sizeof want), 0);  // sizeof includes the final NUL
  // A type that was never added is an empty list, not an error.
  ASSERT_EQ(ruvo_browse_list_services(b, "_https._tcp.local.", svc, 4, &count), RUVO_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ruvo_browse_list_services(b, nullptr, svc, 4, &count), RUVO_ERR_ARGUMENT);
  // The device list's pointers are untouched by the services call.
  EXPECT_STREQ(two[0].name, "dev0");
  ruvo_browse_stop(b);
}

// An item's own NUL, copied into the block as it is, would look like the empty final item and hide
// marker and path from the reader.
TEST_F(Capi, TxtValueHoldingANulKeepsTheLaterItems) {
  ruvo_browse* b = nullptr;
  ASSERT_EQ(ruvo_browse_start(ctx_, &b), RUVO_OK);
  ASSERT_EQ(ruvo_context_add_service_type(ctx_, "_http._tcp.local."), RUVO_OK);
  const std::string web = "Web._http._tcp.local.";
  // The explicit length 4 keeps the NUL in the string; built from the literal alone it would end
  // after "a=x".
  feed(ctx_, dnstest::Packet()
                 .an("_http._tcp.local.", ruvo::mdns::TYPE_PTR, dnstest::ptr(web))
                 .ad(web, ruvo::mdns::TYPE_TXT, dnstest::txt({std::string("a=x\0", 4), "marker=1", "path=/"})));
  ruvo_service_info svc[1];
  std::size_t count = 0;
  ASSERT_EQ(ruvo_browse_list_services(b, "_http._tcp.local.", svc, 1, &count), RUVO_OK);
  ASSERT_EQ(count, 1u);
  // Read as the bridge reads it: items up to the empty final one.
  std::vector<std::string> items;
  // Each step skips one item and its NUL; the loop ends where an item would start with a NUL.
  for (const char* p = svc[0].txt; *p != '\0'; p += std::strlen(p) + 1) items.emplace_back(p);
  EXPECT_EQ(items, (std::vector<std::string>{"a=x", "marker=1", "path=/"}));
  ruvo_browse_stop(b);
}

// A minimum of 0 does not mean "already satisfied": the call waits out its time. The 490 ms allow
// for timer rounding.
TEST_F(Capi, WaitTakesTheWholeTimeForZero) {
  ruvo_browse* b = nullptr;
  ASSERT_EQ(ruvo_browse_start(ctx_, &b), RUVO_OK);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ruvo_browse_wait(b, 0, 500), RUVO_OK);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 490ms);
  // With a minimum count it returns once the devices are there.
  std::thread later([&] {
    std::this_thread::sleep_for(100ms);
    announce(ctx_, "one", {10, 0, 0, 1});
    announce(ctx_, "two", {10, 0, 0, 2});
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ruvo_browse_wait(b, 2, 4000), RUVO_OK);
  // Far below the 4000 ms limit, so a wait that ended by timing out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2000ms);
  // Joined before the stop, since the thread uses the context.
  later.join();
  ruvo_browse_stop(b);
}

TEST_F(Capi, BrowserStartFailureIsReported) {
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5353);
  // Bound without address or port reuse, so the browser cannot share the port and its own bind
  // fails.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ruvo_browse* b = nullptr;
  EXPECT_EQ(ruvo_browse_start(ctx_, &b), RUVO_ERR_BROWSER);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(ctx_->browse_count, 0);
  EXPECT_EQ(ruvo_context_last_socket_error(ctx_), EADDRINUSE);
  ruvo_device_handle* h = nullptr;
  // The text is no address, so opening has to look the name up and meets the same start failure.
  EXPECT_EQ(ruvo_device_open(ctx_, "Some Device", &h), RUVO_ERR_BROWSER);
  ::close(holder);
  // The failed start leaves the context usable: once the port is free it starts, and the stored
  // socket error goes back to 0.
  ASSERT_EQ(ruvo_browse_start(ctx_, &b), RUVO_OK);
  EXPECT_EQ(ruvo_context_last_socket_error(ctx_), 0);
  ruvo_browse_stop(b);
}

}  // namespace
