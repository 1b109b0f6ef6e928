// The Dante bridge in the namespace test bed: device operations against
// fake Dante devices in the peer namespace, the context back-off after a
// failed browser start (port 5353 held without reuse, moved on the test
// clock), lists that never wait behind CTXS, and shutdown with a call stuck
// on a silent device.
#include "dante/dante.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "model/log.h"
#include "model/time.h"
#include "net/ipv4.h"
#include "support/bed_suite.h"
#include "support/ruvo_fake_device.h"

namespace model {
// Readable failures for the route lists.
void PrintTo(const DanteActiveRoute& r, std::ostream* os) {
  *os << "{" << r.rxChannelNumber << (r.foreign ? " foreign " : " named ") << r.txChannelName << "@" << r.txDeviceName
      << " " << r.sourceAddress << ":" << r.sourcePort << " " << r.sampleRate << "}";
}
}  // namespace model

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* TX = "10.77.0.2";   // transmitter
constexpr const char* RX = "10.77.0.3";   // receiver subscribed to it
constexpr const char* UNI = "10.77.0.4";  // receiver fed by unicast

// Fixture for the tests that talk to devices on one link. The bridge runs on this side of the
// link, and the fake devices run in the peer namespace on the three addresses above.
class Bridge : public testbed::BedTest {
 protected:
  void SetUp() override {
    BedTest::SetUp();
    // A skip in the base set-up leaves that function alone, not this one, so the test has to stop
    // here before bed_ is used. TearDown still runs after a skip, which is why it checks bed_
    // first.
    if (IsSkipped()) return;
    // Two further addresses on the one peer interface let a single link carry three devices, all
    // on port 4440 but told apart by address. TX is not added here, so the bed has to bring it.
    bed_->ip_peer({"addr", "add", "10.77.0.3/24", "dev", bed_->link().peer_if});
    bed_->ip_peer({"addr", "add", "10.77.0.4/24", "dev", bed_->link().peer_if});
    nic_ = bed_->link().dut_addr;
  }
  void TearDown() override {
    if (!bed_) return;
    // The bridge goes down before the devices and before the namespace is left, since its sockets
    // work there. Some tests have already called shutdown_all themselves, so it must bear a second
    // call.
    dante_.shutdown_all();
    // This also reaches devices the test did not start, so stop() has to accept a device that is
    // not running.
    for (auto* d : {&tx_, &rx_, &uni_}) bed_->in_peer([&] { d->stop(); });
    bed_->leave();
  }
  // Has to run after the test has filled in the device's channels and flows. The fatal assertion
  // returns from this helper alone: after a failed start the test body goes on.
  void start(testbed::FakeDante& d, const char* address) {
    bool ok = false;
    bed_->in_peer([&] { ok = d.start(address); });
    ASSERT_TRUE(ok) << address;
  }
  std::string nic_;
  testbed::FakeDante tx_, rx_, uni_;
  dante::Bridge dante_;
};

// The requests of one opcode that the device received, in order.
std::vector<std::vector<std::uint8_t>> of(const testbed::FakeDante& d, std::uint16_t opcode) {
  std::vector<std::vector<std::uint8_t>> out;
  // The opcode is big-endian in bytes 6 and 7, so 0x30 0x10 reads as 0x3010. Requests under 8
  // bytes are passed over, because those two bytes could not be read.
  for (auto& r : d.requests())
    if (r.size() >= 8 && ((r[6] << 8) | r[7]) == opcode) out.push_back(std::move(r));
  return out;
}

// Reads two bytes in network order, so 0x13 0x8E gives 5006. There is no bounds check: callers
// assert the packet's size first, or rely on of() having kept nothing shorter than 8 bytes.
std::uint16_t be16(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The NUL-ended text at `at`.
std::string text_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Stops at the end of the packet as well as at a NUL, so an offset past the end gives an empty
  // text instead of a read outside the buffer.
  std::string out;
  while (at < b.size() && b[at] != 0) out.push_back(static_cast<char>(b[at++]));
  return out;
}

TEST_F(Bridge, ReceiveChannelsAndRoutes) {
  // More channels than the 128 the listing is expected to return, so the cut shows. Index 0 holds
  // channel 1, which is why rx[1] further down is channel 2.
  for (std::uint16_t n = 1; n <= 140; ++n) rx_.rx.push_back({n, "In " + std::to_string(n)});
  rx_.rx[0].tx_device = "Stagebox";
  rx_.rx[0].tx_channel = "Out 1";
  rx_.rx[0].status = 0x0009;
  rx_.flows.push_back({1, {239, 69, 0, 1}, 5004, 48000, 24});  // hidden by the named subscription
  // Foreign flows: a multicast one and a unicast one, octets all distinct
  // so that a swapped byte order shows, and a port above 255.
  rx_.flows.push_back({2, {239, 69, 2, 10}, 5006, 96000, 24});
  // 4321 is 0x10E1, so swapped bytes would come out as 57616.
  rx_.flows.push_back({3, {10, 77, 0, 9}, 4321, 44100, 16});
  rx_.rx[1].sample_rate = 44100;  // the route's rate comes from the flow
  start(rx_, RX);

  const auto chans = dante_.list_rx_channels(RX, nic_);
  ASSERT_TRUE(chans.has_value());
  // 140 channels exist on the device and the list ends at 128.
  ASSERT_EQ(chans->size(), 128u);
  // The numeric status comes back as four hex digits with a prefix. Channel 2 has no subscription,
  // and its status text is empty rather than "0x0000".
  EXPECT_EQ((*chans)[0], (model::DanteRxChannel{1, "In 1", "Stagebox", "Out 1", "0x0009"}));
  EXPECT_EQ((*chans)[1], (model::DanteRxChannel{2, "In 2", "", "", ""}));

  model::log::CaptureSink log;
  const auto routes = dante_.list_active_routes(RX, nic_);
  ASSERT_TRUE(routes.has_value());
  // A named route carries names and leaves address and port blank, even though channel 1 has a
  // flow from 239.69.0.1. A foreign route is the reverse. Channel 2 must show the flow's 96000 and
  // not the channel's own 44100.
  const std::vector<model::DanteActiveRoute> want = {
      {1, false, "Out 1", "Stagebox", "", 0, 48000},
      {2, true, "", "", "239.69.2.10", 5006, 96000},
      {3, true, "", "", "10.77.0.9", 4321, 44100},
  };
  EXPECT_EQ(*routes, want);
  EXPECT_FALSE(log.contains("not asked")) << "every channel was asked";

  // What goes on the wire for each routing operation.
  struct Case {
    const char* what;
    std::function<std::expected<void, std::string>()> call;
    std::uint16_t opcode;
    // Gets the last request of the opcode. A fatal assertion in it ends the check but not the loop
    // over the cases, so the size assertion at the top of each check guards the reads below it.
    std::function<void(const std::vector<std::uint8_t>&)> check;
  };
  const Case cases[] = {
      {"subscribe", [&] { return dante_.subscribe(RX, 2, "Stagebox", "Out 2", nic_); }, 0x3010,
       [](const std::vector<std::uint8_t>& r) {
         // 5 and 8 are the lengths of "Out 2" and "Stagebox" without a NUL, so whatever ends the
         // names is counted in the 54.
         ASSERT_EQ(r.size(), 54u + 5 + 8);
         EXPECT_EQ(be16(r, 0), 0x27FF);
         EXPECT_EQ(be16(r, 12), 2) << "receive channel";
         // Bytes 14 and 16 hold offsets from the start of the packet, not the texts themselves, so
         // the names are found by following them.
         EXPECT_EQ(text_at(r, be16(r, 14)), "Out 2") << "transmit channel first";
         EXPECT_EQ(text_at(r, be16(r, 16)), "Stagebox") << "then the transmit device";
       }},
      {"unsubscribe", [&] { return dante_.unsubscribe(RX, 7, nic_); }, 0x3014,
       [](const std::vector<std::uint8_t>& r) {
         ASSERT_EQ(r.size(), 18u);
         EXPECT_EQ(be16(r, 0), 0x27FF);
         // Both fields are 32 bits wide and read as two halves, high half first. With the halves
         // swapped, channel 7 would read as 458752.
         EXPECT_EQ(be16(r, 10) << 16 | be16(r, 12), 1);
         EXPECT_EQ(be16(r, 14) << 16 | be16(r, 16), 7) << "receive channel";
       }},
      {"subscribe foreign",
       [&] {
         // The source comes before the group in the arguments. The parse results are used
         // unchecked because both texts are valid literals.
         return dante_.subscribe_foreign(RX, 3, net::Ipv4::parse("10.77.0.9")->value,
                                         net::Ipv4::parse("239.69.2.10")->value, 5006, nic_);
       },
       0x3201,
       [](const std::vector<std::uint8_t>& r) {
         ASSERT_EQ(r.size(), 112u);
         EXPECT_EQ(be16(r, 0), 0x2809);
         EXPECT_EQ(be16(r, 28), 3) << "receive channel";
         EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 68, r.begin() + 72), (std::vector<std::uint8_t>{10, 77, 0, 9}))
             << "source, network order";
         // The port sits in bytes 106 and 107, two bytes before the group, whose four octets end
         // the 112-byte packet.
         EXPECT_EQ(be16(r, 106), 5006) << "port";
         EXPECT_EQ(std::vector<std::uint8_t>(r.begin() + 108, r.begin() + 112),
                   (std::vector<std::uint8_t>{239, 69, 2, 10}))
             << "group, network order";
       }},
  };
  for (const auto& c : cases) {
    // Counting before and after the call turns a resend into a failure: a request that went out
    // twice would give before + 2.
    const std::size_t before = of(rx_, c.opcode).size();
    ASSERT_TRUE(c.call().has_value()) << c.what;
    const auto sent = of(rx_, c.opcode);
    ASSERT_EQ(sent.size(), before + 1) << c.what << ": one request, answered at once";
    // The checks' own messages do not say which case they belong to, so the trace adds its name.
    SCOPED_TRACE(c.what);
    c.check(sent.back());
  }

  const auto bad = dante_.subscribe(RX, 300, "Stagebox", "Out 1", nic_);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "subscribe failed (code -1)");
  // The length is given because a string built from the bare literal would end at the NUL and pass
  // as "Out". The NUL is the fourth character, hence position 3 in the error.
  const auto nul = dante_.subscribe(RX, 2, "Stagebox", std::string("Out\0 1", 6), nic_);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error(), "nul byte found in provided data at position: 3");
  // The one request counted here is the accepted subscription from the cases above.
  EXPECT_EQ(of(rx_, 0x3010).size(), 1u) << "neither refused subscription was sent";
  const auto wrong = dante_.unsubscribe("10.77.0.300", 2, nic_);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error(), "cannot open device 10.77.0.300");
  // The refused calls must give back their place in the count too, or a later shutdown would wait
  // for calls that have already ended.
  EXPECT_EQ(dante_.INFLIGHT.load(), 0u);
}

// A receiver that answers control requests but never flow-status ones:
// 512 channels without a named subscription would cost 1.5 s each. Three
// silent flow queries in a row end them, the named routes, the one after
// the cut included, are all returned, and a warning names the device and
// the channels left unasked.
TEST_F(Bridge, ActiveRoutesOfADeviceSilentForFlowStatus) {
  for (std::uint16_t n = 1; n <= 512; ++n) rx_.rx.push_back({n, "In " + std::to_string(n)});
  // Indexes 0 and 299 are channels 1 and 300. The second lies far beyond the point where the flow
  // queries stop, so it shows that named routes are still gathered after the cut.
  for (const std::size_t i : {0u, 299u}) {
    rx_.rx[i].tx_device = "Stagebox";
    rx_.rx[i].tx_channel = "Out " + std::to_string(i + 1);
  }
  // Channel 2 does have a flow, but the device will not report it, so it must be missing from the
  // routes.
  rx_.flows.push_back({2, {239, 69, 0, 2}, 5004, 48000, 24});
  rx_.silent_flow = true;
  start(rx_, RX);

  model::log::CaptureSink log;
  const auto routes = dante_.list_active_routes(RX, nic_);
  ASSERT_TRUE(routes.has_value());
  std::vector<std::uint16_t> channels;
  for (const auto& r : *routes) {
    EXPECT_FALSE(r.foreign);
    channels.push_back(r.rxChannelNumber);
  }
  EXPECT_EQ(channels, (std::vector<std::uint16_t>{1, 300}));
  std::set<std::uint16_t> flow_queries;
  // A resend repeats the value in bytes 4 and 5, so the set counts separate queries and not
  // datagrams.
  for (const auto& r : of(rx_, 0x3600)) flow_queries.insert(be16(r, 4));
  EXPECT_EQ(flow_queries.size(), 3u);
  // 507 is the 512 channels less the two with named subscriptions and the three that were asked in
  // vain.
  EXPECT_TRUE(log.has(model::log::Level::warn,
                      "dante: active routes of 10.77.0.3: 507 receive channel(s) not asked for their flow"));
}

// A receiver busy for a moment: six unnamed channels carry flows, and the
// device answers no flow status for 1.7 s (the first exchange's three
// tries and the second's first). Only the first channel goes without its
// route; the listing neither ends there nor warns.
TEST_F(Bridge, ActiveRoutesAfterAShortSilence) {
  for (std::uint16_t n = 1; n <= 6; ++n) {
    rx_.rx.push_back({n, "In " + std::to_string(n)});
    // The last octet equals the channel number, so a late answer credited to the wrong channel
    // would show in the addresses checked below.
    rx_.flows.push_back({n, {239, 69, 3, static_cast<std::uint8_t>(n)}, 5004, 48000, 24});
  }
  // Four dropped requests use up channel 1's three tries and channel 2's first. Channel 2's next
  // try is answered, so there is one silent query and not the three in a row that end the listing.
  rx_.drop_flow_first = 4;
  start(rx_, RX);

  model::log::CaptureSink log;
  const auto routes = dante_.list_active_routes(RX, nic_);
  ASSERT_TRUE(routes.has_value());
  std::vector<std::uint16_t> channels;
  for (const auto& r : *routes) {
    EXPECT_TRUE(r.foreign);
    EXPECT_EQ(r.sourceAddress, "239.69.3." + std::to_string(r.rxChannelNumber));
    channels.push_back(r.rxChannelNumber);
  }
  EXPECT_EQ(channels, (std::vector<std::uint16_t>{2, 3, 4, 5, 6}));
  EXPECT_FALSE(log.contains("not asked"));
}

TEST_F(Bridge, QueryFindsTheMulticastFlowThroughPeers) {
  // The transmitter's own rate is 48000 and the multicast flow's is 96000, so the result tells
  // which of the two was taken.
  tx_.tx = {{1, "Out 1"}, {2, "Out 2"}};
  tx_.rx = {{1, "In 1"}};
  tx_.sample_rate = 48000;
  start(tx_, TX);
  // A unicast receiver listed first: its address stays the unicast one.
  uni_.rx = {{1, "U1", "Out 1", "STAGEBOX", 0x0001}};
  uni_.flows.push_back({1, {10, 77, 0, 4}, 4321, 48000, 24});
  start(uni_, UNI);
  // The two receivers write the transmitter's name in different cases, and neither matches
  // "Stagebox" exactly, so the subscriptions have to be matched without regard to case.
  rx_.rx = {{1, "R1", "Out 1", "stagebox", 0x0001}};
  rx_.flows.push_back({1, {239, 69, 1, 2}, 5004, 96000, 24});
  start(rx_, RX);

  // The peer list also holds the queried device itself and an empty address. Neither may spoil the
  // result.
  const auto info = dante_.query(TX, "Stagebox", {TX, "", UNI, RX}, nic_);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->txChannelNames, (std::vector<std::string>{"Out 1", "Out 2"}));
  EXPECT_EQ(info->txChannelCount, std::optional<std::uint16_t>(2));
  EXPECT_EQ(info->rxChannelCount, std::optional<std::uint16_t>(1));
  EXPECT_EQ(info->multicast, net::Ipv4::parse("239.69.1.2")->value);
  EXPECT_EQ(info->unicast, net::Ipv4::parse(UNI)->value);
  // The port, like the rate and bit depth, belongs to the multicast flow. The unicast receiver was
  // listed first, yet its 4321 must not stay.
  EXPECT_EQ(info->port, 5004);
  EXPECT_EQ(info->sampleRate, 96000u);
  EXPECT_EQ(info->bitDepth, 24);
}

TEST_F(Bridge, QueryRefusesRatesTheMonitorCannotPlay) {
  // The transmitter's own rate and the flow rate a receiver reports are
  // both absurd: the rate stays unknown.
  tx_.tx = {{1, "Out 1"}};
  tx_.sample_rate = 0xFFFFFFFF;
  start(tx_, TX);
  rx_.rx = {{1, "R1", "Out 1", "Stagebox", 0x0001}};
  rx_.flows.push_back({1, {239, 69, 1, 2}, 5004, 0xFFFFFFFF, 24});
  start(rx_, RX);
  // The range's edges hold: a device of its own at 384 kHz.
  uni_.sample_rate = 384000;
  // This device has no channels and is queried without peers, so its own rate is the one source
  // for the result.
  start(uni_, UNI);

  const auto absurd = dante_.query(TX, "Stagebox", {RX}, nic_);
  ASSERT_TRUE(absurd.has_value());
  // Zero stands for an unknown rate. The bad value is dropped by itself, and the address from the
  // same flow is kept.
  EXPECT_EQ(absurd->sampleRate, 0u);
  EXPECT_EQ(absurd->multicast, net::Ipv4::parse("239.69.1.2")->value) << "the flow itself is still taken";
  const auto edge = dante_.query(UNI, "Edge", {}, nic_);
  ASSERT_TRUE(edge.has_value());
  EXPECT_EQ(edge->sampleRate, 384000u);

  // Both limits belong to the range: 8000 and 384000 pass, while 7999 and 384001 do not.
  const struct {
    std::uint32_t rate;
    bool playable;
  } rates[] = {{0, false}, {7999, false}, {8000, true}, {48000, true}, {384000, true}, {384001, false},
               {0xFFFFFFFF, false}};
  for (const auto& r : rates) EXPECT_EQ(dante::playable_rate(r.rate), r.playable) << r.rate;
}

TEST_F(Bridge, QueryOfDeviceWithoutTransmitChannelsContactsNoPeer) {
  tx_.rx = {{1, "In 1"}, {2, "In 2"}};
  start(tx_, TX);
  // This receiver does name Stagebox as its source, so it would be worth asking if the transmitter
  // had channels to send.
  rx_.rx = {{1, "R1", "Out 1", "Stagebox", 1}};
  start(rx_, RX);
  const auto info = dante_.query(TX, "Stagebox", {RX}, nic_);
  ASSERT_TRUE(info.has_value());
  // The device answered, so the count is a known zero. A device that stays silent leaves it
  // without a value instead.
  EXPECT_EQ(info->txChannelCount, std::optional<std::uint16_t>(0));
  EXPECT_EQ(info->rxChannelCount, std::optional<std::uint16_t>(2));
  EXPECT_FALSE(info->multicast.has_value());
  EXPECT_TRUE(rx_.requests().empty());
}

TEST_F(Bridge, BrowseStartBackOffOnTheClock) {
  // Port 5353 held without address or port reuse: the browser cannot bind.
  const int blocker = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5353);
  // The zeroed address means every local address. Linux shares a port only if both sockets ask for
  // reuse, so this plain bind shuts the browser out whatever options it sets.
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  model::log::CaptureSink log;
  // The back-off follows this clock, which moves only through advance(). The waits inside warm_up
  // are real and are measured with the steady clock.
  model::TestClock clock;
  const std::string warning = "dante: ruvo_browse_start failed for " + nic_ +
                              " (Address already in use (os error 98)) — mDNS browse inactive, retrying in 30s";
  auto attempt = [&] {
    // The caller of ensure must hold the CTXS mutex, and it is released again when the attempt
    // returns.
    std::lock_guard lock(dante_.CTXS.mutex);
    return dante_.ensure(dante_.CTXS.contexts, nic_);
  };
  auto warnings = [&] {
    int n = 0;
    for (const auto& r : log.records()) n += r.text == warning && r.level == model::log::Level::warn;
    return n;
  };
  EXPECT_FALSE(attempt().has_value());
  EXPECT_EQ(warnings(), 1);
  // At 29 s the retry, due at 30 s, is still barred. The attempt, the listing and the warm-up
  // below must all leave the count of warnings at one.
  clock.advance(29s);
  EXPECT_FALSE(attempt().has_value());
  EXPECT_TRUE(dante_.list_dante_devices(nic_).empty());
  const auto t0 = Clock::now();
  dante_.warm_up(nic_, 500);
  EXPECT_LT(Clock::now() - t0, 200ms) << "no context during the back-off: no wait";
  EXPECT_EQ(warnings(), 1) << "no attempt during the back-off";
  // Now exactly 30 s have passed, which is enough for a new attempt. The port is still held, so it
  // fails, warns again and sets the next retry to 60 s.
  clock.advance(1s);
  EXPECT_FALSE(attempt().has_value());
  EXPECT_EQ(warnings(), 2);

  ::close(blocker);
  // This reaches the 60 s mark with the port free, so the browser can start.
  clock.advance(30s);
  const auto first = attempt();
  ASSERT_TRUE(first.has_value());
  const auto again = attempt();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(first->get(), again->get()) << "one context per interface";
  {
    std::lock_guard lock(dante_.RETRY_AT.mutex);
    // A successful start removes the retry entry, so no old deadline is left for the interface.
    EXPECT_FALSE(dante_.RETRY_AT.at.contains(nic_));
  }
  const auto t1 = Clock::now();
  dante_.warm_up(nic_, 500);
  // With a context, warm_up really waits its 500 ms. The limit sits a little lower to allow for
  // timer slack.
  EXPECT_GE(Clock::now() - t1, 450ms);
}

TEST_F(Bridge, ListsDoNotWaitBehindCtxs) {
  {
    // The context is made in its own scope, so the mutex is free again before it is taken for the
    // rest of the test.
    std::lock_guard lock(dante_.CTXS.mutex);
    ASSERT_TRUE(dante_.ensure(dante_.CTXS.contexts, nic_).has_value());
  }
  std::unique_lock held(dante_.CTXS.mutex);
  // The calls need a thread of their own, because this one holds the mutex. Nothing is advertised,
  // so the lists are empty in either case and the time limit is the real check. A call that did
  // block would hang the join, since the mutex is released only after it.
  std::thread other([&] {
    const auto t0 = Clock::now();
    EXPECT_TRUE(dante_.list_dante_devices(nic_).empty());
    EXPECT_TRUE(dante_.list_services(nic_, "_http._tcp.local.").empty());
    dante_.warm_up(nic_, 500);
    EXPECT_LT(Clock::now() - t0, 100ms);
  });
  other.join();
  held.unlock();
}

// A service type with a NUL inside is refused, not cut at the NUL: the
// text before it names a type that is browsed and has a service.
TEST_F(Bridge, ServiceTypeWithANulIsRefused) {
  const std::string config = bed_->dir() + "/http.json";
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // peer reads it.
  std::ofstream(config) << "[{\"type\": \"_http._tcp.local.\", \"name\": \"Desk\", \"port\": 80, "
                           "\"server\": \"desk.local.\", \"address\": \"10.77.0.2\"}]";
  auto& peer = bed_->spawn_peer(
      {"/usr/bin/python3", testbed::source_dir() + "/tests/ruvo/peers/zeroconf_peer.py", "10.77.0.2", config});
  ASSERT_TRUE(peer.wait_for_output("ready", 15s)) << peer.output();
  const std::string type = "_http._tcp.local.";
  std::vector<dante::ServiceInstance> found;
  // Answers arrive at their own pace, so the list is polled after short warm-ups for up to 8 s.
  // Finding the service first proves that the empty lists below come from the NUL.
  for (const auto until = Clock::now() + 8s; found.empty() && Clock::now() < until;) {
    dante_.warm_up(nic_, 200);
    found = dante_.list_services(nic_, type);
  }
  ASSERT_EQ(found.size(), 1u) << "the service is browsed";
  EXPECT_EQ(found[0].ip, "10.77.0.2");
  EXPECT_TRUE(dante_.list_services(nic_, type + std::string("\0", 1)).empty());
  // The explicit lengths keep the NUL in the text: once as the last character, once with more
  // behind it.
  EXPECT_TRUE(dante_.list_services(nic_, type + std::string("\0_x", 3)).empty());
}

TEST_F(Bridge, ShutdownWithACallStuckOnASilentDevice) {
  // A device that takes every request and never answers.
  int silent = -1;
  bed_->in_peer([&] {
    // A socket stays in the namespace where it was made, so this one goes on receiving for the
    // peer after in_peer returns.
    silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(4440);
    ::inet_pton(AF_INET, TX, &a.sin_addr);
    if (::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(silent);
      silent = -1;
    }
  });
  ASSERT_GE(silent, 0);
  model::log::CaptureSink log;
  std::optional<dante::DanteInfo> result{dante::DanteInfo{}};
  // The thread writes result, which is read only after the join.
  std::thread stuck([&] { result = dante_.query(TX, "Quiet", {}, nic_); });
  const auto wait_until = Clock::now() + 3s;
  while (dante_.INFLIGHT.load() == 0 && Clock::now() < wait_until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(dante_.INFLIGHT.load(), 1u);

  const auto t0 = Clock::now();
  dante_.shutdown_all();
  const auto took = Clock::now() - t0;
  // The shutdown gives a call 2 s to finish. The margins allow for timer slack and a busy machine.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 2600ms);
  EXPECT_TRUE(
      log.has(model::log::Level::warn, "dante::shutdown_all: 1 call(s) still in flight after 2s, proceeding anyway"));
  {
    std::lock_guard lock(dante_.CTXS.mutex);
    // The context leaves the table although the query is still using it, so no new call can pick
    // it up.
    EXPECT_TRUE(dante_.CTXS.contexts.entries.empty());
    EXPECT_FALSE(dante_.ensure(dante_.CTXS.contexts, nic_).has_value()) << "closed after shutdown";
  }
  // The stuck call finishes on its own context, which goes with it.
  stuck.join();
  ASSERT_TRUE(result.has_value());
  // A device that says nothing still yields a result, with the rate at zero and the channel count
  // unset.
  EXPECT_EQ(result->sampleRate, 0u);
  EXPECT_FALSE(result->txChannelCount.has_value());
  EXPECT_EQ(dante_.INFLIGHT.load(), 0u);
  const auto busy = dante_.unsubscribe(TX, 1, nic_);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error(), "libdante context unavailable");
  ::close(silent);
}

TEST_F(Bridge, ShutdownWaitsForAWarmUpOnItsContext) {
  model::log::CaptureSink log;
  std::thread waiting([&] { dante_.warm_up(nic_, 800); });
  const auto until = Clock::now() + 3s;
  while (dante_.INFLIGHT.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(dante_.INFLIGHT.load(), 1u) << "the warm-up wait holds its context";
  const auto t0 = Clock::now();
  dante_.shutdown_all();
  // The 800 ms wait ends well inside the 2 s allowance, so a return before 1500 ms shows that
  // shutdown left when the call ended and did not sit out its limit.
  EXPECT_LT(Clock::now() - t0, 1500ms);
  EXPECT_FALSE(log.contains("still in flight"));
  waiting.join();
  EXPECT_EQ(dante_.INFLIGHT.load(), 0u);
}

// Each interface's context hears only its own link: two links, one Dante
// device advertised on each.
TEST(BridgeLinks, EachContextListsItsOwnInterface) {
  SURVANE_BED_LINKS(bed, 2);
  const std::string src = testbed::source_dir();
  std::vector<testbed::Process*> peers;
  for (int i = 0; i < 2; ++i) {
    const auto& l = bed->link(i);
    const std::string name = i == 0 ? "Zero" : "One";
    const std::string config = bed->dir() + "/svc" + std::to_string(i) + ".json";
    std::ofstream(config) << "[{\"type\": \"_netaudio-arc._udp.local.\", \"instance\": \"" << name
                          << "._netaudio-arc._udp.local.\", \"port\": 4440, \"server\": \"" << name
                          << ".local.\", \"address\": \"" << l.peer_addr << "\"}]";
    peers.push_back(
        &bed->spawn_peer({"/usr/bin/python3", src + "/tests/ruvo/peers/zeroconf_peer.py", l.peer_addr, config}));
  }
  // Both peers are launched before either is waited for, so their start-up times overlap.
  for (auto* p : peers) ASSERT_TRUE(p->wait_for_output("ready", 15s)) << p->output();
  bed->enter_dut();
  const std::string a = bed->link(0).dut_addr, b = bed->link(1).dut_addr;
  dante::Bridge bridge;
  std::vector<std::pair<std::string, std::string>> on_a, on_b;
  const auto until = Clock::now() + 8s;
  // Polling ends once both lists hold something. An entry on the wrong list would end it as well,
  // so the lists are read again after a pause and compared whole.
  while (Clock::now() < until && (on_a.empty() || on_b.empty())) {
    bridge.warm_up(a, 200);
    bridge.warm_up(b, 200);
    on_a = bridge.list_dante_devices(a);
    on_b = bridge.list_dante_devices(b);
  }
  std::this_thread::sleep_for(1s);  // a stray answer from the other link would have arrived by now
  on_a = bridge.list_dante_devices(a);
  on_b = bridge.list_dante_devices(b);
  bridge.shutdown_all();
  bed->leave();
  // The listed name is the instance without its service type: "Zero" from
  // "Zero._netaudio-arc._udp.local.".
  EXPECT_EQ(on_a, (std::vector<std::pair<std::string, std::string>>{{"Zero", bed->link(0).peer_addr}}));
  EXPECT_EQ(on_b, (std::vector<std::pair<std::string, std::string>>{{"One", bed->link(1).peer_addr}}));
}

TEST(FixedText, LossyAndNulTerminated) {
  // No NUL at all: the array's size has to end the text, or the read would run past it.
  const char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(dante::fixed_text(full), "abcd");
  const char nul[6] = {'x', '\0', 'y', 'z', 0, 0};
  EXPECT_EQ(dante::fixed_text(nul), "x");
  // 0xFF cannot occur in UTF-8, so it becomes the replacement character U+FFFD, three bytes long,
  // and the text around it is kept.
  const char bad[4] = {'o', '\xFF', 'k', 0};
  EXPECT_EQ(dante::fixed_text(bad), "o\xEF\xBF\xBDk");
  const char empty[3] = {0, 'q', 0};
  EXPECT_EQ(dante::fixed_text(empty), "");
}

}  // namespace
