// The RAVENNA and Dante poll loop end to end in the namespace test bed:
// python3-zeroconf advertises RAVENNA sessions (sub-type registrations,
// two and more on one host) and Dante devices, gst-rtsp-server serves the
// session descriptions, fake Dante devices answer the control protocol on
// their own addresses. The loop runs in the dut namespace as it does in the
// product; the table, the publications, the device hand-off and the stop
// are checked.
#include "ip/discovery/dante_poll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "dante/dante.h"
#include "ip/discovery/probe.h"
#include "ip/discovery/publish.h"
#include "model/log.h"
#include "support/bed_suite.h"
#include "support/ruvo_fake_device.h"

namespace disc = ip::discovery;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// This address is used without being added, so the bed's link must already carry it;
// SetUpTestSuite adds the other three to the peer's interface.
constexpr const char* RAVENNA_HOST = "10.77.0.2";
constexpr const char* TX = "10.77.0.3";       // Dante transmitter, found through its receiver
constexpr const char* RX = "10.77.0.4";       // Dante receiver subscribed to TX
constexpr const char* BUNDLED = "10.77.0.5";  // Dante transmitter found through its channel bundle

// Builds one entry of the JSON list that zeroconf_peer.py gets as its config file. Each inner pair
// starts with a string, which makes the json library build an object instead of an array.
json service(const std::string& type, const std::string& instance, int port, const std::string& server,
             const std::string& address, json txt = json::object()) {
  return {{"type", type},     {"instance", instance}, {"port", port},
          {"server", server}, {"address", address},   {"txt", txt}};
}

// A device announces itself under two service types with the same host and address. The table keys
// Dante records by address, so both belong to one record.
json dante_services(const std::string& name, const std::string& address) {
  const std::string host = name + ".local.";
  json out = json::array();
  for (const char* t : {"_netaudio-arc._udp.local.", "_netaudio-cmc._udp.local."})
    out.push_back(service(t, name + "." + t, 4440, host, address));
  return out;
}

// The bed, the peers and the running loop are shared by the whole suite, and the records build up
// while the tests run. The tests depend on their order: the first one measures the warm-up and the
// last one stops the loop, after which SetUp() would fail any further test.
class DantePoll : public testbed::BedSuite<DantePoll> {
 protected:
  // The order matters: peers first, then the probe hook, and the loop last, so its first browse
  // already finds everything. On an early return `thread_` stays null, which SetUp() and
  // TearDownTestSuite() check.
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    const auto& peer_if = bed_->link().peer_if;
    for (const char* a : {TX, RX, BUNDLED}) bed_->ip_peer({"addr", "add", std::string(a) + "/24", "dev", peer_if});

    json services = json::array();
    const std::string rtsp_host = "ravenna-box.local.";
    services.push_back(service("_ravenna_session._sub._rtsp._tcp.local.", "Session-1._rtsp._tcp.local.", 8554,
                               rtsp_host, RAVENNA_HOST));
    // The space in the label must reach the RTSP server as %20, the form in which its path is
    // mounted below.
    services.push_back(
        service("_ravenna._sub._rtsp._tcp.local.", "Mic 1._rtsp._tcp.local.", 8554, rtsp_host, RAVENNA_HOST));
    services.push_back(service("_ravenna_session._sub._rtsp._tcp.local.", "Fallback._rtsp._tcp.local.", 8554, rtsp_host,
                               RAVENNA_HOST));
    // A plain web service on the same host, which must not show up as a session. Its three TXT
    // items are compared byte for byte later.
    services.push_back(service("_http._tcp.local.", "Box web._http._tcp.local.", 80, rtsp_host, RAVENNA_HOST,
                               {{"a", "1"}, {"b", "2"}, {"path", "/"}}));
    for (auto& s : dante_services("Stagebox", TX)) services.push_back(s);
    for (auto& s : dante_services("Rxbox", RX)) services.push_back(s);
    for (auto& s : dante_services("Bundlebox", BUNDLED)) services.push_back(s);
    // The bundle's host resolves to the flow's group.
    services.push_back(service("_netaudio-chan._udp.local.", "Bundlebox._netaudio-chan._udp.local.", 5006,
                               "bundlebox-flow.local.", "239.69.3.3", {{"channels", "B 1,B 2"}}));
    const std::string config = bed_->dir() + "/services.json";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the peer that reads it is started.
    std::ofstream(config) << services.dump();

    const std::string src = testbed::source_dir();
    // Each argument maps a path to the multicast group in its description. Two sessions sit under
    // /by-name/ and one at the plain path, so both URL forms are needed to describe all three.
    auto& rtsp = bed_->spawn_peer({"/usr/bin/python3", src + "/tests/ip/rtsp_server.py", RAVENNA_HOST, "8554",
                                   "/by-name/Session-1=239.69.2.10", "/by-name/Mic%201=239.69.2.11",
                                   "/Fallback=239.69.2.12"});
    auto& zc = bed_->spawn_peer({"/usr/bin/python3", src + "/tests/ruvo/peers/zeroconf_peer.py", RAVENNA_HOST, config});

    tx_ = new testbed::FakeDante;
    // The transmitter reports channels but no flow, so its group can only come from the receiver's
    // answer.
    tx_->tx = {{1, "Out 1"}, {2, "Out 2"}};
    tx_->sample_rate = 48000;
    rx_ = new testbed::FakeDante;
    // Channel 1 is subscribed to "Out 1" on Stagebox, and channel 2 has no subscription.
    rx_->rx = {{1, "In 1", "Out 1", "Stagebox", 0x0001}, {2, "In 2"}};
    // The flow ties the receiver's channel to the transmitter's group, at 48000 Hz and 24 bits;
    // the transmitter's record is expected to take over the group, the port and the codec.
    rx_->flows.push_back({1, {239, 69, 1, 2}, 5004, 48000, 24});
    bundled_ = new testbed::FakeDante;
    bundled_->tx = {{1, "B 1"}, {2, "B 2"}};
    bool started = true;
    // The devices must open their sockets inside the peer namespace, since a socket stays in the
    // network namespace it was created in. The chain stops at the first device that fails to
    // start.
    bed_->in_peer([&] { started = tx_->start(TX) && rx_->start(RX) && bundled_->start(BUNDLED); });
    // zeroconf probes every name before it registers it, slowly on a loaded
    // machine: the deadlines only bound a peer that never comes up.
    if (!started || !rtsp.wait_for_output("ready", 60s) || !zc.wait_for_output("ready", 60s)) {
      // SetUp() prints this as the failure text of each test in the suite.
      why_ = "peers did not start: " + rtsp.output() + zc.output();
      return;
    }

    // Replaced before the loop starts, so the probes are recorded instead of sent; the old hook is
    // kept for the teardown.
    previous_probe_ = disc::set_webui_probe(
        [](const std::shared_ptr<model::AppHandle>&, net::Ipv4 a, const std::string& nic) {
          // The hook can run on a thread other than the test's, so the set is touched only under
          // the mutex.
          std::lock_guard l(probe_mu_);
          probes_.insert(a.to_string() + "@" + nic);
        });
    store_ = std::make_shared<disc::Store>();
    app_ = std::make_shared<model::RecordingApp>();
    (void)app_->manage(std::make_shared<dante::Bridge>());
    running_ = model::make_running_flag(true);
    // Must come before the thread is started: a new thread inherits the network namespace of the
    // thread that creates it.
    bed_->enter_dut();
    const auto dut = *net::Ipv4::parse(bed_->link().dut_addr);
    // Taken before the start, so the warm-up check counts from no later than the loop's first
    // step.
    start_ = Clock::now();
    // A null `thread_` doubles as the mark that no loop is running, whether it never started or
    // has already been joined.
    thread_ = new std::thread(
        *model::spawn_named("ip-dante:dut0", [dut] { disc::libdante_poll_loop(dut, "dut0", store_, running_, app_); }));
  }

  static void TearDownTestSuite() {
    // Already null when the stop test has joined the loop or the setup gave up early. The loop
    // ends before the bridge and the fake devices it talks to are taken down.
    if (thread_ != nullptr) {
      running_->store(false);
      thread_->join();
      delete thread_;
      thread_ = nullptr;
    }
    // Empty when the setup returned before the application was made.
    if (app_) dante::of(*app_)->shutdown_all();
    if (bed_ != nullptr) {
      bed_->in_peer([] {
        for (auto* d : {tx_, rx_, bundled_})
          if (d) d->stop();
      });
      bed_->leave();
    }
    delete tx_;
    delete rx_;
    delete bundled_;
    disc::set_webui_probe(previous_probe_);
    close_bed();
  }

  void SetUp() override {
    BedSuite::SetUp();
    // A skip in the base SetUp() returns from that function only, so without this check a skipped
    // run would go on and fail on the null thread.
    if (IsSkipped()) return;
    if (thread_ == nullptr) GTEST_FAIL() << why_;
  }

  // Waits until `pred` holds for the table's record `id`.
  static std::optional<model::StreamInfo> wait_record(const std::string& id,
                                                      const std::function<bool(const model::StreamInfo&)>& pred,
                                                      std::chrono::seconds timeout = 15s) {
    const auto until = Clock::now() + timeout;
    for (;;) {
      auto r = store_->find(id);
      if (r.has_value() && pred(*r)) return r;
      // On a timeout the record is returned as it stands, even though `pred` does not hold.
      // Callers must therefore check the fields themselves, and their failures show which value is
      // missing.
      if (Clock::now() > until) return r;
      std::this_thread::sleep_for(50ms);
    }
  }

  // Static because the fixture object is created anew for each test, while the peers and the loop
  // outlive it.
  static inline testbed::FakeDante *tx_ = nullptr, *rx_ = nullptr, *bundled_ = nullptr;
  static inline std::shared_ptr<disc::Store> store_;
  static inline std::shared_ptr<model::RecordingApp> app_;
  static inline model::RunningFlag running_;
  static inline std::thread* thread_ = nullptr;
  static inline Clock::time_point start_;
  static inline disc::WebuiProbe previous_probe_;
  static inline std::mutex probe_mu_;
  static inline std::set<std::string> probes_;
};

TEST_F(DantePoll, RavennaSessionsWithTheirDescriptions) {
  // Takes the record in any state, since the time of its first appearance is what counts here.
  const auto first = wait_record("ravenna:Session-1", [](const auto&) { return true; });
  ASSERT_TRUE(first.has_value());
  const auto appeared = Clock::now() - start_;
  EXPECT_GE(appeared, 4500ms) << "entries come only after the warm-up";
  // Counted from the loop's start, so this bound holds only while this test is the first to run.
  EXPECT_LT(appeared, 9s);

  // The record exists before its description: a later DESCRIBE fills in the SDP and the fields
  // taken from it.
  const auto s1 = wait_record("ravenna:Session-1", [](const auto& r) { return !r.sdp.empty(); });
  ASSERT_TRUE(s1.has_value() && !s1->sdp.empty());
  EXPECT_EQ(s1->codec, "L24 (RAVENNA)");
  EXPECT_EQ(s1->destination, "239.69.2.10");
  EXPECT_EQ(s1->port, 5004);
  EXPECT_EQ(s1->channels, 2);
  EXPECT_EQ(s1->sampleRate, 48000u);
  EXPECT_EQ(s1->source, RAVENNA_HOST);
  EXPECT_EQ(s1->nic, "dut0");
  EXPECT_EQ(s1->sdp.substr(0, 3), "v=0");
  // The stored SDP must be trimmed of its final line end, whether CRLF or a bare LF.
  EXPECT_NE(s1->sdp.back(), '\n');
  EXPECT_NE(s1->sdp.back(), '\r');
  ASSERT_EQ(s1->detail.size(), 5u);
  EXPECT_EQ(s1->detail[2], (std::pair<std::string, std::string>{"Multicast", "239.69.2.10"}));
  EXPECT_EQ(s1->detail[4], (std::pair<std::string, std::string>{"Discovery", "mDNS + RTSP/SDP"}));
  EXPECT_EQ(s1->lastSeenMs, first->lastSeenMs) << "refreshes keep the creation time";

  // The other sub-type, a label that needs encoding, same host.
  const auto mic = wait_record("ravenna:Mic 1", [](const auto& r) { return !r.sdp.empty(); });
  ASSERT_TRUE(mic.has_value());
  EXPECT_EQ(mic->destination, "239.69.2.11");
  EXPECT_EQ(mic->source, RAVENNA_HOST);
  // Mounted only at the plain path: the second URL.
  const auto fb = wait_record("ravenna:Fallback", [](const auto& r) { return !r.sdp.empty(); });
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(fb->destination, "239.69.2.12");
  EXPECT_EQ(fb->source, RAVENNA_HOST);

  // The sub-types are browsed one after the other, so a session of the
  // first can be described and published before one of the second is
  // listed: wait for the publication that carries all three.
  const std::map<std::string, std::string> sessions = {
      {"ravenna:Session-1", "239.69.2.10"}, {"ravenna:Mic 1", "239.69.2.11"}, {"ravenna:Fallback", "239.69.2.12"}};
  const auto listed = [](const std::string& payload) {
    std::map<std::string, std::string> out;
    // A session not yet described may lack a destination. The empty default makes it differ from
    // the expected group, so the wait goes on.
    for (const auto& s : json::parse(payload)) out[s["id"].get<std::string>()] = s.value("destination", "");
    return out;
  };
  const auto payload = app_->wait_for(
      disc::EVENT_STREAMS,
      [&](const std::string& p) {
        const auto ids = listed(p);
        for (const auto& [id, group] : sessions)
          if (!ids.count(id) || ids.at(id) != group) return false;
        return true;
      },
      15s);
  // Must stop the test here, because parsing an empty payload below would throw.
  ASSERT_FALSE(payload.empty()) << "no publication lists the three sessions with their groups";
  EXPECT_FALSE(listed(payload).count("ravenna:Box web")) << "plain HTTP services are not sessions";

  // The same context hands the HTTP instances to device discovery, TXT
  // items each followed by a NUL.
  std::optional<dante::ServiceInstance> web;
  const auto until = Clock::now() + 15s;
  while (!web.has_value() && Clock::now() < until) {
    // An entry with port 0 is not accepted, and the browse is asked again until the deadline.
    for (auto& svc : dante::of(*app_)->list_services(bed_->link().dut_addr, "_http._tcp.local."))
      if (svc.name == "Box web._http._tcp.local." && svc.port != 0) web = svc;
    if (!web.has_value()) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(web.has_value());
  // "a=1", "b=2" and "path=/" with a NUL each take 4 + 4 + 7 = 15 bytes. The length is given
  // because a string built from the literal alone would end at the first NUL.
  EXPECT_EQ(*web, (dante::ServiceInstance{"Box web._http._tcp.local.", RAVENNA_HOST, 80,
                                          std::string("a=1\0b=2\0path=/\0", 15)}));
}

TEST_F(DantePoll, DanteDevicesWithFlowsAndChannels) {
  // Waiting for the destination means waiting until the receiver has been asked too, as the
  // transmitter reports no flow of its own.
  const auto tx = wait_record("dante:" + std::string(TX), [](const auto& r) { return !r.destination.empty(); });
  ASSERT_TRUE(tx.has_value());
  EXPECT_EQ(tx->name, "Stagebox");
  EXPECT_EQ(tx->codec, "L24 (Dante)");
  EXPECT_EQ(tx->destination, "239.69.1.2");
  EXPECT_EQ(tx->port, 5004);
  EXPECT_EQ(tx->channels, 2);
  EXPECT_EQ(tx->txChannels, (std::vector<std::string>{"Out 1", "Out 2"}));

  const auto rx = wait_record("dante:" + std::string(RX), [](const auto& r) { return !r.rxChannelList.empty(); });
  ASSERT_TRUE(rx.has_value());
  ASSERT_EQ(rx->rxChannelList.size(), 2u);
  // The fake device lists the channel before the device, the record the device before the channel.
  // The status number 1 is stored as four hex digits.
  EXPECT_EQ(rx->rxChannelList[0], (model::DanteRxChannel{1, "In 1", "Stagebox", "Out 1", "0x0001"}));
  // An unsubscribed channel keeps an empty status instead of a zero written in hex.
  EXPECT_EQ(rx->rxChannelList[1].subStatus, "");

  const auto bundled = wait_record("dante:" + std::string(BUNDLED),
                                   [](const auto& r) { return !r.destination.empty(); });
  ASSERT_TRUE(bundled.has_value());
  // This device reports no flow, so the group is the address its bundle's host resolves to, and
  // the port is the one of that service.
  EXPECT_EQ(bundled->destination, "239.69.3.3");
  EXPECT_EQ(bundled->port, 5006);

  std::lock_guard l(probe_mu_);
  for (const char* a : {RAVENNA_HOST, TX, RX, BUNDLED}) EXPECT_TRUE(probes_.count(std::string(a) + "@dut0")) << a;
}

// Has to stay the last test, as it ends the loop that the others share.
TEST_F(DantePoll, StopReturnsWithinATurnAndLateJobsChangeNothing) {
  // Makes sure the loop has found devices, so the stop meets real work and not an idle start.
  ASSERT_TRUE(wait_record("dante:" + std::string(TX), [](const auto&) { return true; }).has_value());
  const auto t0 = Clock::now();
  running_->store(false);
  thread_->join();
  delete thread_;
  // Tells the teardown that the loop is already joined; a second join would throw.
  thread_ = nullptr;
  EXPECT_LT(Clock::now() - t0, 2s);
  // The snapshots are taken after the join, when the loop adds nothing more. A worker still
  // waiting for a device may finish during the 1.5 s that follow, and its result must then reach
  // neither the table nor the events.
  const auto before = store_->all();
  const auto events = app_->events().size();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(store_->all(), before);
  EXPECT_EQ(app_->events().size(), events);
}

}  // namespace
