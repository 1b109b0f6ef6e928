// The device functions of the flat interface over real sockets: the fake
// Dante device answers in the peer namespace, python3-zeroconf announces
// it for the functions that find devices by name.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "context.h"
#include "dns_packet.h"
#include "ruvo.h"
#include "support/bed_suite.h"
#include "support/ruvo_fake_device.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Three services of one device. The first gives the control port 4440, the second the second_port
// 8800, the third a bundle whose channel names and multicast address answer a resolve without
// asking the device. The bundle has a server name of its own because its address differs; under a
// shared name that host would have two addresses.
constexpr const char* ANNOUNCED = R"([
 {"type": "_netaudio-arc._udp.local.", "name": "Stagebox-1", "port": 4440, "server": "stagebox-1.local.",
  "address": "10.77.0.2", "txt": {"mf": "Audinate", "md": "DIO"}},
 {"type": "_netaudio-cmc._udp.local.", "name": "Stagebox-1", "port": 8800, "server": "stagebox-1.local.",
  "address": "10.77.0.2", "txt": {}},
 {"type": "_netaudio-chan._udp.local.", "name": "Stagebox-1", "port": 5004, "server": "stagebox-1-flow.local.",
  "address": "239.69.1.2", "txt": {"channels": "Out 1,Out 2,Out 3"}}
])";

// Reads a big-endian 16-bit value: bytes 0x11 0x00 give 0x1100. There is no bounds check, so at +
// 1 must lie inside b.
std::uint16_t rd16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }

// The bed and the zeroconf process are shared by the whole suite, while each test has its own
// context, handles and fake devices. A test fills in a fake device, starts it in the peer
// namespace, calls the flat interface, and then checks both the results and the requests the
// device recorded.
class Device : public testbed::BedSuite<Device, testbed::TESTS_IN_DUT> {
 protected:
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    // The second peer address lets other_ run beside dev_ as a separate device, which the resolve
    // test needs.
    bed_->ip_peer({"addr", "add", "10.77.0.3/24", "dev", bed_->link().peer_if});
    const std::string config = bed_->dir() + "/announced.json";
    std::ofstream(config) << ANNOUNCED;
    auto& p = bed_->spawn_peer({"/usr/bin/python3", testbed::source_dir() + "/tests/ruvo/peers/zeroconf_peer.py",
                                bed_->link().peer_addr, config});
    // Kept as a flag rather than asserted, so that only the tests which look devices up by name
    // depend on the announcer.
    zeroconf_ready_ = p.wait_for_output("ready", 20s);
  }
  static void TearDownTestSuite() { close_bed(); }
  void SetUp() override {
    BedSuite::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(ruvo_context_create(&ctx_), RUVO_OK);
    ASSERT_EQ(ruvo_context_set_interface(ctx_, bed_->link().dut_addr.c_str()), RUVO_OK);
  }
  void TearDown() override {
    if (!bed_) return;
    // Handles go before the context: their requests use the context's client settings, as the
    // tests that change the time-out after opening show.
    for (auto* h : handles_) ruvo_device_close(h);
    ruvo_context_destroy(ctx_);
    bed_->in_peer([&] {
      dev_.stop();
      other_.stop();
    });
    bed_->leave();
  }
  // Set a device's fields before calling this; once it runs, change them only under its lock, as
  // the tests do. The result leaves the lambda through ok because ASSERT_TRUE returns from the
  // function it stands in.
  void start(testbed::FakeDante& d, const char* address = "10.77.0.2") {
    bool ok = false;
    bed_->in_peer([&] { ok = d.start(address); });
    ASSERT_TRUE(ok);
  }
  // Remembers the handle for TearDown, so tests do not close it themselves. A failed open is
  // reported here and gives null.
  ruvo_device_handle* open(const char* text) {
    ruvo_device_handle* h = nullptr;
    EXPECT_EQ(ruvo_device_open(ctx_, text, &h), RUVO_OK) << text;
    if (h) handles_.push_back(h);
    return h;
  }
  // Requests of one opcode that the device received.
  static std::vector<Bytes> of(const testbed::FakeDante& d, std::uint16_t opcode) {
    std::vector<Bytes> out;
    // The opcode is at byte 6, so shorter datagrams are passed over before rd16 could read beyond
    // their end. Resends are separate entries.
    for (auto& r : d.requests())
      if (r.size() >= 8 && rd16(r, 6) == opcode) out.push_back(r);
    return out;
  }
  // Feeds one browsed device record into the context's browser tables.
  void announce(const std::string& name, std::array<std::uint8_t, 4> ip, std::uint16_t port = 4440) {
    // The device goes straight into the tables, without the zeroconf process, so the record is
    // there when the call returns.
    const std::string arc = name + "._netaudio-arc._udp.local.";
    const std::string host = name + ".local.";
    const auto b = dnstest::Packet()
                       .an("_netaudio-arc._udp.local.", ruvo::mdns::TYPE_PTR, dnstest::ptr(arc))
                       .ad(arc, ruvo::mdns::TYPE_SRV, dnstest::srv(port, host))
                       .ad(host, ruvo::mdns::TYPE_A, dnstest::a(ip))
                       .bytes();
    ruvo::mdns::walk_packet(b.data(), b.size(),
                            [&](int s, std::uint16_t t, std::size_t n, std::size_t d, std::size_t l) {
                              return ruvo::mdns::on_record(s, t, b.data(), b.size(), n, d, l, ctx_->browser.state());
                            });
  }

  // Static because it is set once for the suite, before any test object exists.
  static bool zeroconf_ready_;
  ruvo_context* ctx_ = nullptr;
  std::vector<ruvo_device_handle*> handles_;
  testbed::FakeDante dev_, other_;
};
bool Device::zeroconf_ready_ = false;

TEST_F(Device, OpenByAddressSendsNothing) {
  start(dev_);
  ruvo_device_handle* h = nullptr;
  // Refused as an address with a number over 255, not tried as a name.
  EXPECT_EQ(ruvo_device_open(ctx_, "192.168.1.300", &h), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ruvo_device_open(nullptr, "10.0.0.5", &h), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_open(ctx_, nullptr, &h), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_open(ctx_, "10.0.0.5", nullptr), RUVO_ERR_ARGUMENT);
  auto* d = open("10.77.0.2");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "10.77.0.2");
  EXPECT_EQ(d->port, 4440);
  EXPECT_EQ(d->ip, (std::array<std::uint8_t, 4>{10, 77, 0, 2}));
  // The first request will carry sequence 1; opening has not used up a number.
  EXPECT_EQ(d->sequence.load(), 1);
  EXPECT_FALSE(ctx_->browser.running());
  // Leaves time for a stray datagram to arrive, so the empty list means that nothing was sent.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(dev_.requests().empty());
}

// The lookup ignores case, but the handle takes the name as announced. Fields from two services
// meet in one handle: 4440 from the first and 8800 from the second.
TEST_F(Device, OpenByBrowsedName) {
  ASSERT_TRUE(zeroconf_ready_);
  auto* d = open("STAGEBOX-1");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "Stagebox-1");
  EXPECT_EQ(d->host, "stagebox-1.local.");
  EXPECT_EQ(d->manufacturer, "Audinate");
  EXPECT_EQ(d->model, "DIO");
  EXPECT_EQ(d->ip, (std::array<std::uint8_t, 4>{10, 77, 0, 2}));
  EXPECT_EQ(d->port, 4440);
  EXPECT_EQ(d->second_port, 8800);
  EXPECT_TRUE(ctx_->browser.running());  // started, not counted
  EXPECT_EQ(ctx_->browse_count, 0);

  // A browsed device without an address is never opened.
  {
    std::lock_guard<std::mutex> g(ctx_->browser.state().mutex);
    // Written straight into the table, under its mutex because the browser's thread is running.
    // The key is the lower-case name, the record keeps "Zero".
    ctx_->browser.state().devices["zero"] = {"Zero", "zero.local.", "", "", {0, 0, 0, 0}, 4440, 0};
  }
  ruvo_device_handle* h = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ruvo_device_open(ctx_, "zero", &h), RUVO_ERR_NOT_FOUND);
  const auto took = std::chrono::steady_clock::now() - t0;
  // The open keeps waiting for a usable address and gives up after about 4 seconds; the bounds
  // leave room on both sides.
  EXPECT_GE(took, 3900ms);
  EXPECT_LT(took, 6000ms);
}

TEST_F(Device, SampleRate) {
  dev_.sample_rate = 96000;
  start(dev_);
  auto* d = open("10.77.0.2");
  std::uint32_t rate = 0;
  EXPECT_EQ(ruvo_device_get_sample_rate(d, &rate), RUVO_OK);
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(ruvo_device_get_sample_rate(d, nullptr), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_get_sample_rate(nullptr, &rate), RUVO_ERR_ARGUMENT);
  {
    // The running device answers from these fields, so they change only under its lock. The block
    // lets go of the lock before the next request.
    auto g = dev_.lock();
    dev_.sample_rate = 0;
  }
  // A rate of 0 in an otherwise good reply counts as a bad reply and is not passed on as a value.
  EXPECT_EQ(ruvo_device_get_sample_rate(d, &rate), RUVO_ERR_REPLY);
  // Every request took the next sequence number.
  const auto reqs = of(dev_, 0x1100);
  // Only two: the calls with a null argument sent nothing and took no sequence number.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(rd16(reqs[0], 4), 1);
  EXPECT_EQ(rd16(reqs[1], 4), 2);
}

TEST_F(Device, ListsChannelsPageByPage) {
  for (std::uint16_t i = 1; i <= 20; ++i) dev_.rx.push_back({i, "In " + std::to_string(i)});
  // Names of 40 and 31 characters sit on both sides of the limit: the first is cut to 31 plus the
  // NUL, the second comes back whole.
  dev_.rx[0].name = std::string(40, 'N');
  dev_.rx[1].name = std::string(31, 'M');
  for (std::uint16_t i = 1; i <= 16; ++i) dev_.tx.push_back({i, "Out " + std::to_string(i)});
  dev_.tx.push_back({1, "Again", 1});  // the device repeats channel 1 on page 1
  // Claims more channels than exist, so the client goes on to a second page and meets the repeated
  // channel 1. The repeat is dropped: 16 channels are listed and the first is still "Out 1".
  dev_.reported_tx = 20;
  start(dev_);
  auto* d = open("10.77.0.2");

  std::size_t count = 0;
  // Asking only for the count still reads every page from the device, as the two requests below
  // show.
  ASSERT_EQ(ruvo_device_list_channels(d, 1, nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 20u);
  const auto pages = of(dev_, 0x3000);
  ASSERT_EQ(pages.size(), 2u);
  // Byte 12 holds the first channel wanted. Pages have 16 channels, so 20 channels take requests
  // starting at 1 and 17.
  EXPECT_EQ(rd16(pages[0], 12), 1);
  EXPECT_EQ(rd16(pages[1], 12), 17);

  std::vector<ruvo_channel_info> rx(32);
  // Any non-zero value selects the receive side, and the entries carry the caller's value back,
  // here 7.
  ASSERT_EQ(ruvo_device_list_channels(d, 7, rx.data(), rx.size(), &count), RUVO_OK);
  ASSERT_EQ(count, 20u);
  EXPECT_EQ(rx[0].number, 1);
  EXPECT_EQ(rx[0].is_rx, 7);
  EXPECT_EQ(std::string(rx[0].name), std::string(31, 'N'));
  EXPECT_EQ(std::string(rx[1].name), std::string(31, 'M'));
  EXPECT_EQ(std::string(rx[19].name), "In 20");

  std::vector<ruvo_channel_info> tx(32);
  ASSERT_EQ(ruvo_device_list_channels(d, 0, tx.data(), tx.size(), &count), RUVO_OK);
  ASSERT_EQ(count, 16u);
  EXPECT_EQ(std::string(tx[0].name), "Out 1");
  EXPECT_EQ(tx[0].is_rx, 0);
  EXPECT_EQ(ruvo_device_list_channels(d, 0, tx.data(), tx.size(), nullptr), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_list_channels(nullptr, 0, tx.data(), tx.size(), &count), RUVO_ERR_ARGUMENT);
}

// 600 channels would need 38 pages of 16. The listing stops after 32 pages, which is 32 x 16 = 512
// channels.
TEST_F(Device, ListingIsBoundedAndCopiesUpToCapacity) {
  for (std::uint16_t i = 1; i <= 600; ++i) dev_.rx.push_back({i, "c"});
  start(dev_);
  auto* d = open("10.77.0.2");
  std::size_t count = 0;
  ASSERT_EQ(ruvo_device_list_channels(d, 1, nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 512u);
  EXPECT_EQ(of(dev_, 0x3000).size(), 32u);

  std::vector<ruvo_channel_info> some(16);
  // The count is what was copied into the array, 16, not the 512 that a call without an array
  // reports.
  ASSERT_EQ(ruvo_device_list_channels(d, 1, some.data(), some.size(), &count), RUVO_OK);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(some[15].number, 16);
}

TEST_F(Device, SubscriptionsAndRoutes) {
  // One channel of each sort: 1 has a named subscription, 2 only a flow, 3 neither. Channel 2's
  // own rate differs from its flow's to show which of them a route reports.
  dev_.rx = {
      {1, "In 1", "Out 3", "Stagebox-2", 0x0009, 48000}, {2, "In 2", "", "", 0, 44100}, {3, "In 3", "", "", 0, 48000}};
  dev_.flows.push_back({2, {239, 69, 0, 1}, 5004, 96000, 24, 7});
  start(dev_);
  auto* d = open("10.77.0.2");

  std::vector<ruvo_subscription_info> subs(8);
  std::size_t count = 0;
  ASSERT_EQ(ruvo_device_list_subscriptions(d, subs.data(), subs.size(), &count), RUVO_OK);
  // Only channel 1 has a named source; the flow on channel 2 is not a subscription.
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(subs[0].rx_channel, 1);
  EXPECT_STREQ(subs[0].tx_channel, "Out 3");
  EXPECT_STREQ(subs[0].tx_device, "Stagebox-2");
  EXPECT_EQ(subs[0].status, 0x0009);
  EXPECT_STREQ(subs[0].status_text, "0x0009");

  std::vector<ruvo_active_route> routes(8);
  // Starts at 99 so that the 0 below has to come from the call.
  std::size_t unasked = 99;
  ASSERT_EQ(ruvo_device_list_active_routes(d, routes.data(), routes.size(), &count, &unasked), RUVO_OK);
  EXPECT_EQ(unasked, 0u);
  ASSERT_EQ(count, 2u);  // channel 3 has neither subscription nor flow
  EXPECT_EQ(routes[0].kind, RUVO_ROUTE_DANTE);
  EXPECT_EQ(routes[0].rx_channel, 1);
  EXPECT_STREQ(routes[0].tx_device, "Stagebox-2");
  // A named route has no address, and its rate is the channel's own 48000. The flow route below
  // takes 96000 from the flow, not the channel's 44100.
  EXPECT_EQ(routes[0].address, 0u);
  EXPECT_EQ(routes[0].sample_rate, 48000u);
  EXPECT_EQ(routes[1].kind, RUVO_ROUTE_FLOW);
  EXPECT_EQ(routes[1].rx_channel, 2);
  EXPECT_STREQ(routes[1].tx_channel, "");
  // inet_addr gives network byte order, so the address field is in that order too, while the port
  // is a plain number.
  EXPECT_EQ(routes[1].address, inet_addr("239.69.0.1"));
  EXPECT_EQ(routes[1].port, 5004);
  EXPECT_EQ(routes[1].sample_rate, 96000u);
  EXPECT_EQ(of(dev_, 0x3600).size(), 2u);  // one flow query per unsubscribed channel
}

// A device that answers control requests but not flow status ones (or
// only their resends, slowly, or none for a moment): a silent flow query
// costs only its channel, three in a row end them, and so does the budget.
// Every named subscription is listed, those after the cut included, and the
// channels never asked are counted.
TEST_F(Device, RouteListingEndsItsFlowQueriesOnSilenceOrBudget) {
  struct Case {
    const char* what;
    bool silent_flow, late_flow;
    int drop_flow_first;
    std::uint64_t budget_ms;
    std::size_t min_flow_exchanges, max_flow_exchanges;  // flow-status sequences sent
    std::vector<std::uint16_t> flows;                    // the flow routes found
  };
  // 40 receive channels: named subscriptions on 1, 20 and 40, a flow on
  // every other one.
  std::vector<std::uint16_t> all_flows, all_but_first;
  // Channels 2 to 39 without 20 make 37, the number of flow queries a full listing needs.
  for (std::uint16_t i = 2; i < 40; ++i)
    if (i != 20) all_flows.push_back(i);
  all_but_first.assign(all_flows.begin() + 1, all_flows.end());
  // A query is sent up to three times. Dropping 4 costs channel 2 all three sends and channel 3
  // its first, so only channel 2 is lost. Dropping 7 loses channels 2 and 3, still one short of
  // three in a row. In the first case 3 queries are made and 34 channels stay unasked. The large
  // budgets keep time out of those cases; in the last one each answer costs at least one time-out
  // of 50 ms, so 300 ms run out long before channel 39.
  const Case cases[] = {
      {"silent for flow status", true, false, 0, 60000, 3, 3, {}},
      {"silent for one exchange, then answering", false, false, 4, 60000, 37, 37, all_but_first},
      {"silent for two exchanges, then answering", false, false, 7, 60000, 37, 37,
       std::vector<std::uint16_t>(all_flows.begin() + 2, all_flows.end())},
      {"answers only resends", false, true, 0, 300, 1, 12, {}},
  };
  for (const auto& c : cases) {
    // A new device for each case, so that requests and drop counts start from nothing.
    testbed::FakeDante dev;
    for (std::uint16_t i = 1; i <= 40; ++i) {
      const bool named = i == 1 || i == 20 || i == 40;
      dev.rx.push_back({i, "In " + std::to_string(i), named ? "Out 1" : "", named ? "Stagebox-2" : "", 0, 48000});
      if (!named) dev.flows.push_back({i, {239, 69, 0, static_cast<std::uint8_t>(i)}, 5004, 48000, 24, 0});
    }
    // The three settings have to be in place before start, since the device drops or delays from
    // its first flow query on.
    dev.silent_flow = c.silent_flow;
    dev.late_flow = c.late_flow;
    dev.drop_flow_first = c.drop_flow_first;
    start(dev);
    // Three sends of 50 ms make a silent query cost about 150 ms.
    ctx_->client.timeout_ms = 50;
    ctx_->flow_status_budget_ms = c.budget_ms;
    auto* d = open("10.77.0.2");

    std::vector<ruvo_active_route> routes(64);
    std::size_t count = 0, unasked = 99;
    ASSERT_EQ(ruvo_device_list_active_routes(d, routes.data(), routes.size(), &count, &unasked), RUVO_OK) << c.what;
    std::set<std::uint16_t> sequences;
    // Resends repeat their sequence number, so the set counts queries, not datagrams.
    for (const auto& r : of(dev, 0x3600)) sequences.insert(rd16(r, 4));
    EXPECT_GE(sequences.size(), c.min_flow_exchanges) << c.what;
    EXPECT_LE(sequences.size(), c.max_flow_exchanges) << c.what;
    // Every unnamed channel is either asked once or counted as not asked.
    EXPECT_EQ(sequences.size() + unasked, 37u) << c.what;

    std::vector<std::uint16_t> named, flows;
    for (std::size_t i = 0; i < count; ++i)
      (routes[i].kind == RUVO_ROUTE_DANTE ? named : flows).push_back(static_cast<std::uint16_t>(routes[i].rx_channel));
    EXPECT_EQ(named, (std::vector<std::uint16_t>{1, 20, 40})) << c.what;
    if (c.late_flow) {
      // The flows found before the budget ran out, from the first unnamed
      // channel on.
      EXPECT_LT(flows.size(), 37u) << c.what;
      // The flows found must be the first ones of the full list, without a gap: time ends the
      // queries but skips no channel.
      for (std::size_t i = 0; i < flows.size(); ++i) EXPECT_EQ(flows[i], all_flows[i]) << c.what;
    } else {
      EXPECT_EQ(flows, c.flows) << c.what;
    }
    // Stopped before the next case, whose device starts on the same address.
    bed_->in_peer([&] { dev.stop(); });
  }
}

TEST_F(Device, FlowEndpoints) {
  // The three flows cover the conversions: a multicast address gives kind 2 and any other kind 1,
  // and a depth of 20 bits comes back as 24 while 16 and 32 stay as they are.
  dev_.flows.push_back({1, {239, 69, 1, 2}, 5004, 48000, 16, 0xABCD});
  dev_.flows.push_back({2, {10, 1, 2, 3}, 6000, 44100, 20, 0});
  dev_.flows.push_back({3, {224, 0, 0, 9}, 7000, 0, 32, 0});
  start(dev_);
  auto* d = open("10.77.0.2");
  struct Case {
    std::uint32_t channel;
    const char* address;
    std::uint32_t kind, bits;
  } cases[] = {{1, "239.69.1.2", 2, 16}, {2, "10.1.2.3", 1, 24}, {3, "224.0.0.9", 2, 32}};
  for (const auto& c : cases) {
    ruvo_audio_endpoint ep{};
    ASSERT_EQ(ruvo_device_get_rx_flow_endpoint(d, c.channel, &ep), RUVO_OK) << c.channel;
    EXPECT_EQ(ep.address, inet_addr(c.address));
    EXPECT_EQ(ep.kind, c.kind);
    EXPECT_EQ(ep.bit_depth, c.bits);
    // A flow status leaves the channel count at 0, unlike an endpoint taken from a browsed bundle.
    EXPECT_EQ(ep.channel_count, 0);
  }
  ruvo_audio_endpoint ep{};
  ASSERT_EQ(ruvo_device_get_rx_flow_endpoint(d, 1, &ep), RUVO_OK);
  EXPECT_EQ(ep.extra, 0xABCDu);
  EXPECT_EQ(ep.port, 5004);
  EXPECT_EQ(ep.sample_rate, 48000u);
  // The last recorded query is the one just made for channel 1, which byte 18 confirms.
  const auto req = of(dev_, 0x3600).back();
  EXPECT_EQ(rd16(req, 0), 0x2809);
  EXPECT_EQ(rd16(req, 18), 1);

  EXPECT_EQ(ruvo_device_get_rx_flow_endpoint(d, 0, &ep), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_get_rx_flow_endpoint(d, 0x10000, &ep), RUVO_ERR_ARGUMENT);  // used as u16: 0
  EXPECT_EQ(ruvo_device_get_rx_flow_endpoint(d, 9, &ep), RUVO_ERR_REPLY);           // failure status
  {
    auto g = dev_.lock();
    dev_.truncate_flow = true;
  }
  // A reply cut short within the flow gives "not found", where the failure status above gives a
  // bad reply.
  EXPECT_EQ(ruvo_device_get_rx_flow_endpoint(d, 1, &ep), RUVO_ERR_NOT_FOUND);
}

TEST_F(Device, SubscribeUnsubscribeAndForeignBind) {
  dev_.rx = {{5, "In 5"}};
  start(dev_);
  auto* d = open("10.77.0.2");
  // Refused before sending: a channel number of 256, a name of 32 characters, one more than the 31
  // that fit, and a missing device name.
  EXPECT_EQ(ruvo_device_subscribe(d, 256, "ab", "dev"), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_subscribe(d, 5, std::string(32, 'x').c_str(), "dev"), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_subscribe(d, 5, "ab", nullptr), RUVO_ERR_ARGUMENT);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(dev_.requests().empty());

  ASSERT_EQ(ruvo_device_subscribe(d, 5, "ab", "dev"), RUVO_OK);
  {
    auto g = dev_.lock();
    EXPECT_EQ(dev_.rx[0].tx_channel, "ab");
    EXPECT_EQ(dev_.rx[0].tx_device, "dev");
  }
  const auto sub = of(dev_, 0x3010).at(0);
  // The sequence number is taken from the recorded request itself, so the comparison checks all
  // the other bytes.
  EXPECT_EQ(sub, ruvo::wire::build_subscribe(rd16(sub, 4), 5, "ab", "dev"));
  EXPECT_EQ(sub.size(), 59u);

  ASSERT_EQ(ruvo_device_unsubscribe(d, 5), RUVO_OK);
  {
    auto g = dev_.lock();
    // Unsubscribing shows on the device as an empty source channel.
    EXPECT_EQ(dev_.rx[0].tx_channel, "");
  }
  const std::uint8_t src[4] = {10, 0, 0, 5}, grp[4] = {239, 1, 2, 3};
  // The request carries the source address at byte 68, the port at 106 and the group at 108,
  // addresses in the order they are written.
  ASSERT_EQ(ruvo_device_subscribe_foreign(d, 3, src, grp, 5004), RUVO_OK);
  const auto bind = of(dev_, 0x3201).at(0);
  ASSERT_EQ(bind.size(), 112u);
  EXPECT_EQ(rd16(bind, 28), 3);
  EXPECT_EQ(Bytes(bind.begin() + 68, bind.begin() + 72), (Bytes{10, 0, 0, 5}));
  EXPECT_EQ(rd16(bind, 106), 5004);
  EXPECT_EQ(Bytes(bind.begin() + 108, bind.begin() + 112), (Bytes{239, 1, 2, 3}));

  {
    auto g = dev_.lock();
    // From here the device answers with another status, so each of the three calls has to report
    // it instead of success.
    dev_.ack_status = 0x0002;
  }
  EXPECT_EQ(ruvo_device_subscribe(d, 5, "ab", "dev"), RUVO_ERR_STATUS);
  EXPECT_EQ(ruvo_device_unsubscribe(d, 5), RUVO_ERR_STATUS);
  EXPECT_EQ(ruvo_device_subscribe_foreign(d, 3, src, grp, 5004), RUVO_ERR_STATUS);
  {
    auto g = dev_.lock();
    // The status goes back to the accepted value, which leaves the wrong length as the only reason
    // to refuse the reply.
    dev_.ack_status = 0x0001;
    dev_.bad_length = true;  // length field 11 in a 10-byte reply
  }
  EXPECT_EQ(ruvo_device_subscribe(d, 5, "ab", "dev"), RUVO_ERR_REPLY);
  EXPECT_EQ(ruvo_device_unsubscribe(d, 5), RUVO_ERR_REPLY);
  EXPECT_EQ(ruvo_device_subscribe_foreign(nullptr, 3, src, grp, 5004), RUVO_ERR_ARGUMENT);
  EXPECT_EQ(ruvo_device_unsubscribe(nullptr, 5), RUVO_ERR_ARGUMENT);
}

TEST_F(Device, SilentDeviceAndResends) {
  dev_.silent = true;
  start(dev_);
  auto* d = open("10.77.0.2");
  ctx_->client.timeout_ms = 150;  // keeps the test short; the rule is the same
  std::uint32_t rate = 0;
  EXPECT_EQ(ruvo_device_get_sample_rate(d, &rate), RUVO_ERR_NO_REPLY);
  std::size_t count = 0;
  // Without even a first page there is nothing to keep, so the listing fails; a later page left
  // unanswered does not make it fail.
  EXPECT_EQ(ruvo_device_list_channels(d, 1, nullptr, 0, &count), RUVO_ERR_NO_REPLY);
  EXPECT_EQ(ruvo_device_unsubscribe(d, 1), RUVO_ERR_NO_REPLY);
  // Three attempts per request, resends with the same sequence.
  const auto reqs = dev_.requests();
  ASSERT_EQ(reqs.size(), 9u);
  EXPECT_EQ(reqs[0], reqs[1]);
  EXPECT_EQ(reqs[1], reqs[2]);
  // An unanswered request has used up its number: after three sends with 1 the next request has 2.
  EXPECT_EQ(rd16(reqs[3], 4), 2);

  // A device that answers only the resend still works.
  bed_->in_peer([&] { dev_.stop(); });
  testbed::FakeDante late;
  // The first datagram is lost, so the call succeeds only through its resend.
  late.drop_first = 1;
  late.rx = {{1, "In 1"}};
  start(late);
  // The handle opened before still works, since the new device listens on the same address.
  EXPECT_EQ(ruvo_device_list_channels(d, 1, nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 1u);
  bed_->in_peer([&] { late.stop(); });
}

// A page that is not answered ends the listing, which keeps what it has.
TEST_F(Device, UnansweredPageKeepsEarlierPages) {
  // 40 channels need three pages. The second is not answered, so the third is never asked for and
  // the 16 channels of the first are returned as a success.
  for (std::uint16_t i = 1; i <= 40; ++i) dev_.rx.push_back({i, "In " + std::to_string(i)});
  dev_.answer_pages = 1;
  start(dev_);
  auto* d = open("10.77.0.2");
  ctx_->client.timeout_ms = 100;
  std::size_t count = 0;
  ASSERT_EQ(ruvo_device_list_channels(d, 1, nullptr, 0, &count), RUVO_OK);
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(of(dev_, 0x3000).size(), 1u + 3u);  // page 0, then page 1 three times
}

// Four threads making 10 requests each must use 40 different numbers. A number taken twice would
// make the set smaller; a resend would not change it, as it repeats its own.
TEST_F(Device, ConcurrentRequestsOnOneHandleHaveDistinctSequences) {
  start(dev_);
  auto* d = open("10.77.0.2");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([d] {
      std::uint32_t rate = 0;
      for (int i = 0; i < 10; ++i) EXPECT_EQ(ruvo_device_get_sample_rate(d, &rate), RUVO_OK);
    });
  for (auto& t : threads) t.join();
  std::set<std::uint16_t> seqs;
  for (const auto& r : dev_.requests()) seqs.insert(rd16(r, 4));
  EXPECT_EQ(seqs.size(), 40u);
}

// A resolve has two sources, tried in turn here: a browsed bundle that names the channel, and
// otherwise a receiver already subscribed to it, whose flow gives the address.
TEST_F(Device, ResolvesEndpointsFromBundlesAndReceivers) {
  ASSERT_TRUE(zeroconf_ready_);
  start(dev_);
  // A receiver on 10.77.0.3 subscribed to "Out 9" of "Mixer".
  other_.rx = {{1, "In 1"}, {2, "In 2", "Out 9", "MIXER", 0x0009}};
  other_.flows.push_back({2, {239, 69, 7, 7}, 5006, 48000, 24, 0});
  start(other_, "10.77.0.3");
  // The resolve waits for the first browse answer only; zeroconf's bundle
  // may come in a later packet, so let the browser learn it first.
  ASSERT_TRUE(ctx_->browser.start(ctx_->interface));
  const auto learnt = [&] {
    const auto b = ctx_->browser.bundles_for("stagebox-1");
    // The bundle may be listed before its host's address has arrived, so an address of all zeros
    // still counts as not learnt.
    return !b.empty() && b.front().ip != std::array<std::uint8_t, 4>{};
  };
  // Looks up to 100 times, 50 ms apart, so about 5 seconds; if nothing came, the resolve below
  // fails the test.
  for (int i = 0; i < 100 && !learnt(); ++i) std::this_thread::sleep_for(50ms);
  ruvo_audio_endpoint ep{};
  ASSERT_EQ(ruvo_resolve_audio_endpoint(ctx_, "STAGEBOX-1", "Out 2", &ep), RUVO_OK);
  EXPECT_EQ(ep.address, inet_addr("239.69.1.2"));
  EXPECT_EQ(ep.port, 5004);
  EXPECT_EQ(ep.kind, 2u);
  // Counted from the three names in the bundle's TXT record, which gives no rate, hence the 0
  // below.
  EXPECT_EQ(ep.channel_count, 3);
  EXPECT_EQ(ep.sample_rate, 0u);
  EXPECT_TRUE(dev_.requests().empty());  // answered from the browsed bundle

  // Makes the receiver known to the browser, which is how the resolve finds a device to ask.
  announce("Receiver", {10, 77, 0, 3});
  ASSERT_EQ(ruvo_resolve_audio_endpoint(ctx_, "mixer", "Out 9", &ep), RUVO_OK);
  EXPECT_EQ(ep.address, inet_addr("239.69.7.7"));
  EXPECT_EQ(ep.port, 5006);
  EXPECT_EQ(ep.bit_depth, 24u);
  const auto pages = of(other_, 0x3000);
  // Both channels fit on the first page, so one request is enough to find the subscription.
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(rd16(pages[0], 12), 1);
  EXPECT_TRUE(of(other_, 0x1000).empty());  // no channel count query

  EXPECT_EQ(ruvo_resolve_audio_endpoint(ctx_, "mixer", "out 9", &ep), RUVO_ERR_NOT_FOUND);  // channel case counts
  EXPECT_EQ(ruvo_resolve_audio_endpoint(ctx_, nullptr, "x", &ep), RUVO_ERR_ARGUMENT);
}

}  // namespace
