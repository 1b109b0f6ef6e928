// The SAP listener on a real socket in the namespace test bed, against
// ffmpeg's SAP muxer as an independent announcer in the peer namespace:
// announced streams appear with ffmpeg's facts, refreshes stay silent,
// SIGTERM's deletion removes at once, and a SIGKILLed sender's stream ages
// out after the TTL (moved with the test clock).
#include "ip/discovery/sap.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>

#include "ip/discovery/probe.h"
#include "ip/discovery/publish.h"
#include "model/log.h"
#include "peer_send.h"
#include "sap_packet.h"
#include "support/bed_suite.h"
#include "support/ffmpeg_sap.h"

namespace disc = ip::discovery;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The stream of this name in a publication, or null.
json stream_named(const std::string& payload, const std::string& name) {
  // Returns a copy of the first match. The parsed document lives as long as the loop, so `s` stays
  // valid until that copy is made.
  for (const auto& s : json::parse(payload))
    if (s["name"] == name) return s;
  return nullptr;
}

// Parsing an empty string throws, so tests check the result of `wait_streams` for empty before
// they pass it on.
bool has_name(const std::string& payload, const std::string& name) { return !stream_named(payload, name).is_null(); }

// The bed, the listener thread and both announcers are shared by the whole suite, and the tests
// build on one another in the order written: the SIGTERM test removes Tone A, and the SIGKILL test
// then expects a single stream in the store.
class SapListener : public testbed::BedSuite<SapListener> {
 protected:
  static void SetUpTestSuite() {
    // Without a bed nothing below is created; the teardown checks `bed_` for the same reason.
    if (!open_bed()) return;
    // Replaced before the listener starts, so no announcement can reach the previous probe. The
    // count serves as a sign that an announcement was handled even when nothing is published.
    previous_probe_ = disc::set_webui_probe(
        [](const std::shared_ptr<model::AppHandle>&, net::Ipv4 a, const std::string&) {
          if (a.to_string() == "10.77.0.2") ++probes_;
        });
    store_ = std::make_shared<disc::Store>();
    app_ = std::make_shared<model::RecordingApp>();
    running_ = model::make_running_flag(true);
    // Must come before the thread is created: a new thread inherits the network namespace of its
    // creator, and the listener's socket has to be born in the one that owns `dut0`.
    bed_->enter_dut();
    const auto dut = *net::Ipv4::parse(bed_->link().dut_addr);
    thread_ = new std::thread(
        *model::spawn_named("ip-sap:dut0", [dut] { disc::sap_loop(dut, "dut0", store_, running_, app_); }));
    std::this_thread::sleep_for(200ms);  // listener up before the first announcement
    // The two sample formats differ so that the codec names can be told apart: 24 bit becomes L24,
    // 16 bit L16.
    tone_ = &bed_->spawn_peer(testbed::ffmpeg_sap_announcer("Tone A", "239.69.1.10", "pcm_s24be", "info"));
    killed_ = &bed_->spawn_peer(testbed::ffmpeg_sap_announcer("Tone B", "239.69.1.11", "pcm_s16be", "info"));
  }
  static void TearDownTestSuite() {
    if (!bed_) return;
    // Stop and join come first, since the running listener still uses the probe, the store and the
    // bed's link; only then is the probe put back and the bed closed.
    running_->store(false);
    thread_->join();
    delete thread_;
    disc::set_webui_probe(previous_probe_);
    close_bed();
  }
  // Returns the payload that satisfied `pred`, or an empty string after the time-out. Payloads
  // recorded earlier count as well, which is why tests waiting for something to disappear call
  // `app_->clear()` first.
  std::string wait_streams(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds t = 8s) {
    return app_->wait_for(disc::EVENT_STREAMS, pred, t);
  }
  static std::string output() { return tone_->output() + "\n---\n" + killed_->output(); }

  static inline std::shared_ptr<disc::Store> store_;
  static inline std::shared_ptr<model::RecordingApp> app_;
  static inline model::RunningFlag running_;
  static inline std::thread* thread_ = nullptr;
  static inline testbed::Process* tone_ = nullptr;
  static inline testbed::Process* killed_ = nullptr;
  // Atomic because the probe runs outside the test thread that reads it.
  static inline std::atomic<int> probes_{0};
  static inline disc::WebuiProbe previous_probe_;
};

}  // namespace

TEST_F(SapListener, FfmpegAnnouncementAppearsWithItsFacts) {
  // Both names must be in one payload, since the checks below read the two streams from the same
  // publication.
  const auto payload = wait_streams(
      [](const std::string& p) { return has_name(p, "Tone A") && has_name(p, "Tone B"); });
  ASSERT_FALSE(payload.empty()) << output();
  const auto a = stream_named(payload, "Tone A");
  EXPECT_TRUE(a["id"].get<std::string>().starts_with("aes67:10.77.0.2:")) << a.dump();
  EXPECT_EQ(a["protocol"], "aes67");
  EXPECT_EQ(a["source"], "10.77.0.2") << "the sender of the datagram, not ffmpeg's o= 127.0.0.1";
  EXPECT_EQ(a["destination"], "239.69.1.10");
  EXPECT_EQ(a["port"], 5004);
  EXPECT_EQ(a["nic"], "dut0");
  EXPECT_EQ(a["channels"], 2);
  EXPECT_EQ(a["sampleRate"], 48000);
  EXPECT_EQ(a["codec"], "L24 (AES67)");
  EXPECT_TRUE(a["sdp"].get<std::string>().starts_with("v=0"));
  const auto b = stream_named(payload, "Tone B");
  EXPECT_EQ(b["destination"], "239.69.1.11");
  EXPECT_EQ(b["codec"], "L16 (AES67)");
  // The tones use different groups, so neither is a duplicate.
  EXPECT_EQ(json::parse(app_->payloads(disc::EVENT_DUPLICATES).back()), json::array());
}

// Silence alone would prove nothing, as the announcer might have stopped. The test therefore waits
// until two more announcements have reached the probe and then checks that the number of
// publications has not moved.
TEST_F(SapListener, ARefreshIsSilentAndARenamePublishes) {
  ASSERT_FALSE(wait_streams([](const std::string& p) { return has_name(p, "Tone A"); }).empty()) << output();
  const auto published = app_->payloads(disc::EVENT_STREAMS).size();
  const int probes = probes_;
  // ffmpeg re-announces every 5 s; each one reaches device discovery.
  for (int i = 0; i < 120 && probes_ < probes + 2; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(probes_, probes + 2) << output();
  EXPECT_EQ(app_->payloads(disc::EVENT_STREAMS).size(), published) << "re-announcements changed nothing";

  // A rename under ffmpeg's own key publishes at once.
  std::string id;
  for (const auto& s : store_->all())
    if (s.name == "Tone A") id = s.id;
  // The id ends in the announcement's hash in hexadecimal: one ending in ":1a2b" gives 0x1a2b.
  const auto hash = static_cast<std::uint16_t>(std::stoul(id.substr(id.rfind(':') + 1), nullptr, 16));
  // Sent from the peer's address with the same hash, this hits the existing record. A different
  // hash would add a second stream, and the id check below would fail.
  peertest::send_from_peer(*bed_, {saptest::build({.hash = hash, .sdp = saptest::sdp("Tone A renamed")})},
                           disc::SAP_GROUP, disc::SAP_PORT);
  const auto renamed = wait_streams([](const std::string& p) { return has_name(p, "Tone A renamed"); }, 3s);
  ASSERT_FALSE(renamed.empty());
  EXPECT_EQ(stream_named(renamed, "Tone A renamed")["id"], id);
}

TEST_F(SapListener, SigtermDeletionRemovesAtOnce) {
  ASSERT_NE(store_->find([&] {
    // Looked up by destination, because the previous test changed the name.
    for (const auto& s : store_->all())
      if (s.source == "10.77.0.2" && s.destination == "239.69.1.10") return s.id;
    return std::string();
  }()),
            std::nullopt);
  // An early payload published before Tone A was known would already satisfy the wait below.
  app_->clear();
  tone_->signal(SIGTERM);
  const auto after = wait_streams(
      [](const std::string& p) {
        for (const auto& s : json::parse(p))
          if (s["destination"] == "239.69.1.10") return false;
        return true;
      },
      4s);
  ASSERT_FALSE(after.empty()) << "no deletion seen\n" << output();
  EXPECT_TRUE(has_name(after, "Tone B"));
}

TEST_F(SapListener, SigkilledSenderAgesOutAfterTheTtl) {
  ASSERT_FALSE(wait_streams([](const std::string& p) { return has_name(p, "Tone B"); }).empty());
  // SIGKILL leaves ffmpeg no chance to send a deletion, so only the age-out can remove the stream.
  killed_->signal(SIGKILL);
  (void)killed_->wait(5s);
  // Installed once the sender is gone. Stream ages now follow this clock, while the listener's
  // loop goes on in real time.
  model::TestClock clock;
  EXPECT_EQ(store_->set_stream_ttl_secs(30), 120u) << "the TTL cannot go below 120 s";
  app_->clear();
  clock.advance(100s);
  // A real sleep, because moving the clock does not make the listener's next age-out run come
  // sooner.
  std::this_thread::sleep_for(2600ms);  // one age-out run of the listener at least
  EXPECT_TRUE(app_->payloads(disc::EVENT_STREAMS).empty());
  ASSERT_EQ(store_->size(), 1u);
  // 100 s + 21 s = 121 s, just past the limit of 120 s.
  clock.advance(21s);
  const auto gone = wait_streams([](const std::string& p) { return !has_name(p, "Tone B"); }, 4s);
  EXPECT_FALSE(gone.empty()) << "aged out and published";
  EXPECT_EQ(store_->size(), 0u);
  store_->set_stream_ttl_secs(300);
}

// One listener's parts, on a bed of the test's own.
class SapSetup : public testbed::BedTest {
 protected:
  // Shows the test how far the loop has got; the tests below wait for a log line before they act.
  model::log::CaptureSink log;
  std::shared_ptr<disc::Store> store = std::make_shared<disc::Store>();
  std::shared_ptr<model::RecordingApp> app = std::make_shared<model::RecordingApp>();
  model::RunningFlag running = model::make_running_flag(true);
};

TEST_F(SapSetup, FailingSetupRetriesAndStopsAfterThePause) {
  // An interface address the namespace does not have: the join fails.
  const auto bogus = net::Ipv4::from_octets(10, 99, 0, 1);
  std::thread t([&] { disc::sap_loop(bogus, "bogus0", store, running, app); });
  // Gives the first attempt up to 50 * 20 ms = 1 s to fail.
  for (int i = 0; i < 50 && !log.contains("SAP listener setup failed"); ++i) std::this_thread::sleep_for(20ms);
  bool found = false;
  // The start and end of the line are fixed; the system's error text in between is left open.
  for (const auto& r : log.records())
    if (r.level == model::log::Level::warn && r.target == "sonavel_survane_lib::ip::discovery" &&
        r.text.starts_with("SAP listener setup failed on bogus0 (10.99.0.1): ") && r.text.ends_with("; retry in 3s"))
      found = true;
  EXPECT_TRUE(found);
  const auto t0 = std::chrono::steady_clock::now();
  running->store(false);
  t.join();
  // One pause of 3 s plus 200 ms: the flag may go unnoticed during the pause, but no further
  // attempt may follow it.
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 3200ms);
}

TEST_F(SapSetup, StopEndsTheReceiveLoopWithinAReadTimeout) {
  const auto dut = *net::Ipv4::parse(bed_->link().dut_addr);
  std::thread t([&] { disc::sap_loop(dut, "dut0", store, running, app); });
  // Stopping before the socket is open would not exercise the receive loop.
  for (int i = 0; i < 50 && !log.contains("SAP discovery on"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(log.has(model::log::Level::info, "SAP discovery on 239.255.255.255:9875 via dut0 (10.77.0.1)"));
  const auto t0 = std::chrono::steady_clock::now();
  running->store(false);
  t.join();
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 700ms);
}

namespace {

// Datagrams queued on `sock` (read until a read time-out).
int drain(const net::Socket& sock) {
  std::vector<std::uint8_t> buffer(disc::SAP_BUFFER_SIZE);
  int n = 0;
  for (;;) {
    auto got = sock.receive(buffer);
    // Ends on a receive error as well as on a time-out, which is a successful result holding no
    // datagram.
    if (!got.has_value() || !got->has_value()) return n;
    ++n;
  }
}

}  // namespace

// Both sockets join the same group on the same port, so each is offered the whole burst and the
// receive buffer is what differs.
TEST_F(SapSetup, TheListenerHoldsABurstThatOverflowsADefaultBuffer) {
  const auto dut = *net::Ipv4::parse(bed_->link().dut_addr);
  auto sap = disc::open_sap_listener(dut);
  ASSERT_TRUE(sap.has_value()) << sap.error().text();
  // The same socket without the request, side by side on the same port.
  auto plain = net::open_listener_on(disc::SAP_PORT, disc::SAP_GROUP, dut, net::ReadTimeout::millis(200));
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  int granted = 0, standard = 0;
  socklen_t len = sizeof granted;
  ::getsockopt(sap->fd(), SOL_SOCKET, SO_RCVBUF, &granted, &len);
  ::getsockopt(plain->fd(), SOL_SOCKET, SO_RCVBUF, &standard, &len);
  // The kernel caps a requested buffer at `net.core.rmem_max`, so on a machine with a low cap the
  // test stops here instead of failing later for an unclear reason.
  ASSERT_GT(granted, standard) << "net.core.rmem_max grants no more than the default";

  // A burst of 1 KiB announcements while nobody reads: as many as the
  // larger buffer is sure to hold (4 KiB of it each, for the kernel's
  // bookkeeping), and well over what the default one holds.
  const int burst = std::min(4000, granted / 4096);
  // Amounts to a granted buffer of more than four times the default one. With a default of 212992
  // bytes, 208 payloads of 1 KiB would fit, so the burst needs at least 209, which takes 856064
  // bytes.
  ASSERT_GT(burst, standard / 1024) << "the burst would not overflow the default buffer";
  std::vector<saptest::Bytes> datagrams;
  for (int i = 0; i < burst; ++i) {
    saptest::Packet p;
    // Distinct and never 0; the cap of 4000 on the burst keeps it within 16 bits.
    p.hash = static_cast<std::uint16_t>(i + 1);
    p.sdp = fmt::format("v=0\r\ns=Burst {}\r\n", i);
    // Pads the description to exactly 1 KiB, the size the estimate above counts with.
    p.sdp.resize(1024, 'x');
    datagrams.push_back(saptest::build(p));
  }
  peertest::send_from_peer(*bed_, datagrams, disc::SAP_GROUP, disc::SAP_PORT);
  // The burst waits in the kernel until it is read here, so an exact count means that nothing was
  // dropped.
  EXPECT_EQ(drain(*sap), burst);
  EXPECT_LT(drain(*plain), burst) << "the default buffer held the whole burst: the test proves nothing";
}
