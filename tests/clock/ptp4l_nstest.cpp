// A real PTP version 2 grandmaster: linuxptp's ptp4l in the peer namespace,
// software time stamping over UDP/IPv4 on the peer end of the veth, with a
// chosen domain, priorities and clock quality. Clock discovery in the dut
// namespace must list it with the identity ptp4l reports and those values,
// decode its Announce as tshark does, and drop it 12 to 15 s after ptp4l
// stops. The peer is started once for the whole group.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
// GCC 12 warns inside libstdc++'s regex automaton that a moved state's
// std::function may be used uninitialised (-Wmaybe-uninitialized, seen with
// the sanitizers): a false positive, the state is fully built before it is
// moved.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clock/discovery.h"
#include "model/app.h"
#include "model/time.h"
#include "support/netns.h"

namespace discovery = survane::clock::discovery;
using namespace std::chrono_literals;

namespace {

constexpr const char* PTP4L = "/usr/sbin/ptp4l";
constexpr const char* TSHARK = "/usr/bin/tshark";
// A locally administered MAC, so the grandmaster identity is fixed:
// EUI-48 02:00:5E:10:20:30 widened to EUI-64 with FF FE in the middle.
constexpr const char* PEER_MAC = "02:00:5e:10:20:30";
constexpr const char* GM = "02005EFFFE102030";
constexpr const char* CLOCK_ID = "ptpv2:02005EFFFE102030:3:dut0";

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string row(const model::ClockInfo& c, const std::string& label) {
  for (const auto& [l, v] : c.detail)
    if (l == label) return v;
  return "<no row " + label + ">";
}

std::optional<model::ClockInfo> find(const discovery::Store& store, const std::string& id) {
  for (auto& c : store.all())
    if (c.id == id) return c;
  return std::nullopt;
}

bool lists(const std::string& payload, const std::string& id) {
  for (const auto& c : nlohmann::json::parse(payload))
    if (c["id"] == id) return true;
  return false;
}

std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

}  // namespace

class Ptp4lGrandmaster : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bed_ = testbed::Bed::create(1, &why_).release();
    if (!bed_) return;
    if (access(PTP4L, X_OK) != 0 || access(TSHARK, X_OK) != 0) {
      why_ = "ptp4l or tshark missing: run scripts/install-deps.sh";
      return;
    }
    if (!bed_->ip_peer({"link", "set", bed_->link().peer_if, "address", PEER_MAC})) {
      why_ = "cannot set the peer's MAC address";
      return;
    }
    bed_->enter_dut();
    pcap_ = bed_->dir() + "/announce.pcap";
    // Capture one Announce (messageType 0x0B in the low four bits of the
    // first PTP byte) on the dut side; tshark only listens.
    tshark_ = &bed_->spawn_dut(
        {TSHARK, "-i", bed_->link().dut_if, "-c", "1", "-f", "udp dst port 320 and udp[8] & 0x0f = 11", "-w", pcap_});
    tshark_->wait_for_output("Capturing on", 10s);
    app_ = std::make_shared<model::RecordingApp>();
    state_ = new discovery::ClockState();
    if (auto r = state_->start(app_, {}); !r) {
      why_ = "start failed: " + r.error();
      return;
    }
    ptp4l_ = &bed_->spawn_peer({PTP4L,
                                "-i",
                                bed_->link().peer_if,
                                "-S",
                                "-4",
                                "-E",
                                "-m",
                                "-q",
                                "--domainNumber",
                                "3",
                                "--priority1",
                                "100",
                                "--priority2",
                                "110",
                                "--clockClass",
                                "6",
                                "--clockAccuracy",
                                "0x21",
                                "--offsetScaledLogVariance",
                                "0x4E5D",
                                "--timeSource",
                                "0x20",
                                "--logAnnounceInterval",
                                "0",
                                "--announceReceiptTimeout",
                                "2",
                                "--uds_address",
                                bed_->dir() + "/ptp4l.sock"});
    ready_ = true;
  }

  static void TearDownTestSuite() {
    if (state_) state_->stop();
    delete state_;
    app_.reset();
    delete bed_;
    state_ = nullptr;
    bed_ = nullptr;
  }

  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "network namespace test bed unavailable: " << why_;
  }

  // The identity from ptp4l's own log ("selected local clock 02005e.fffe.102030
  // as best master"), upper case without dots.
  static std::string reported_identity() {
    if (!ptp4l_->wait_for_output("as best master", 15s)) return "";
    std::smatch m;
    const std::string out = ptp4l_->output();
    if (!std::regex_search(out, m, std::regex("selected local clock ([0-9a-f.]+) as best master"))) return "";
    std::string id = m[1];
    id.erase(std::remove(id.begin(), id.end(), '.'), id.end());
    return upper(id);
  }

  static std::string appeared() {
    return app_->wait_for(
        "clocks", [](const std::string& p) { return lists(p, CLOCK_ID); }, 15s);
  }

  static inline testbed::Bed* bed_ = nullptr;
  static inline std::string why_;
  static inline bool ready_ = false;
  static inline std::string pcap_;
  static inline testbed::Process* tshark_ = nullptr;
  static inline testbed::Process* ptp4l_ = nullptr;
  static inline std::shared_ptr<model::RecordingApp> app_;
  static inline discovery::ClockState* state_ = nullptr;
};

TEST_F(Ptp4lGrandmaster, AppearsWithTheIdentityAndValuesPtp4lAnnounces) {
  ASSERT_EQ(reported_identity(), GM) << ptp4l_->output();
  ASSERT_FALSE(appeared().empty()) << ptp4l_->output();
  const auto c = find(*state_->store(), CLOCK_ID);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->protocol, model::ClockProtocol::ptpv2);
  EXPECT_EQ(c->name, std::string("GM ") + GM);
  EXPECT_EQ(c->domain, 3);
  EXPECT_EQ(c->source, bed_->link().peer_addr);
  EXPECT_EQ(c->nic, "dut0");
  const model::DetailRows want = {
      {"Grandmaster", GM},
      {"Domain", "3"},
      {"Priority1", "100"},
      {"Priority2", "110"},
      {"Clock Class", "6 \u00B7 GM, primary ref (locked)"},
      {"Clock Accuracy", "0x21 \u00B7 100 ns"},
      {"Log Variance", "0x4E5D"},
      {"Steps Removed", "0"},
      {"Time Source", "0x20 \u00B7 GPS"},
      {"Source", bed_->link().peer_addr},
  };
  EXPECT_EQ(c->detail, want);
  // Sync and Follow_Up on 319 and 320 name no further clock.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(state_->store()->all().size(), 1u);
  EXPECT_EQ(app_->payloads("clocks").size(), 1u);
}

TEST_F(Ptp4lGrandmaster, CapturedAnnounceDecodesAsTsharkDecodesIt) {
  ASSERT_EQ(tshark_->wait(20s), 0) << tshark_->output();
  std::string out;
  // Decoding a file needs no network; it still runs inside the bed.
  ASSERT_EQ(testbed::Bed::run({"ip",
                               "netns",
                               "exec",
                               bed_->dut_ns(),
                               TSHARK,
                               "-r",
                               pcap_,
                               "-T",
                               "fields",
                               "-E",
                               "separator=/t",
                               "-e",
                               "ptp.v2.an.grandmasterclockidentity",
                               "-e",
                               "ptp.v2.domainnumber",
                               "-e",
                               "ptp.v2.an.priority1",
                               "-e",
                               "ptp.v2.an.priority2",
                               "-e",
                               "ptp.v2.an.grandmasterclockclass",
                               "-e",
                               "ptp.v2.an.grandmasterclockaccuracy",
                               "-e",
                               "ptp.v2.an.grandmasterclockvariance",
                               "-e",
                               "ptp.v2.an.localstepsremoved",
                               "-e",
                               "ptp.v2.timesource",
                               "-e",
                               "ip.src",
                               "-e",
                               "udp.payload"},
                              &out),
            0)
      << out;
  // tshark may print a warning about running as root before the fields.
  std::string line;
  std::istringstream lines(out);
  std::vector<std::string> f;
  while (std::getline(lines, line)) {
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t')) parts.push_back(part);
    if (parts.size() == 11 && parts[0].starts_with("0x")) f = parts;
  }
  ASSERT_EQ(f.size(), 11u) << out;
  const auto bytes = from_hex(f[10]);
  const auto c = discovery::ptp_packet(bytes, f[9], "dut0");
  ASSERT_TRUE(c.has_value()) << f[10];
  const auto num = [](const std::string& s) { return std::stoul(s, nullptr, 0); };
  EXPECT_EQ(row(*c, "Grandmaster"), upper(f[0].substr(2)));
  EXPECT_EQ(row(*c, "Domain"), std::to_string(num(f[1])));
  EXPECT_EQ(row(*c, "Priority1"), std::to_string(num(f[2])));
  EXPECT_EQ(row(*c, "Priority2"), std::to_string(num(f[3])));
  EXPECT_TRUE(row(*c, "Clock Class").starts_with(std::to_string(num(f[4])) + " \u00B7 "));
  EXPECT_TRUE(row(*c, "Clock Accuracy").starts_with(fmt::format("0x{:02X} \u00B7 ", num(f[5]))));
  EXPECT_EQ(row(*c, "Log Variance"), fmt::format("0x{:04X}", num(f[6])));
  EXPECT_EQ(row(*c, "Steps Removed"), std::to_string(num(f[7])));
  EXPECT_TRUE(row(*c, "Time Source").starts_with(fmt::format("0x{:02X} \u00B7 ", num(f[8]))));
  EXPECT_EQ(c->source, f[9]);
  EXPECT_EQ(c->id, CLOCK_ID);

  // ptp4l 3.1.1 sends versionPTP 0x02; an IEEE 1588-2019 master sends 0x12
  // (minorVersionPTP 1) and is the same clock.
  ASSERT_EQ(bytes.at(1), 0x02);
  auto v2019 = bytes;
  v2019[1] = 0x12;
  const auto c2019 = discovery::ptp_packet(v2019, f[9], "dut0");
  ASSERT_TRUE(c2019.has_value());
  EXPECT_EQ(c2019->id, c->id);
  EXPECT_EQ(c2019->detail, c->detail);
}

// Runs last: it stops the grandmaster.
TEST_F(Ptp4lGrandmaster, LeavesTwelveToFifteenSecondsAfterPtp4lStops) {
  ASSERT_FALSE(appeared().empty()) << ptp4l_->output();
  ptp4l_->stop();
  const std::uint64_t stopped = model::wall_ms();
  const auto last = find(*state_->store(), CLOCK_ID);
  ASSERT_TRUE(last.has_value());
  const std::string gone = app_->wait_for(
      "clocks", [](const std::string& p) { return !lists(p, CLOCK_ID); }, 20s);
  const std::uint64_t removed = model::wall_ms();
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(gone, "[]");
  // The listener ages at most every 2 s and wakes at least every 0.5 s, so
  // the clock goes 12 to 14.5 s after the last Announce that was heard.
  EXPECT_GE(removed - last->lastSeenMs, 12000u);
  EXPECT_LE(removed - last->lastSeenMs, 15000u);
  EXPECT_LE(removed - stopped, 15000u);
  EXPECT_TRUE(state_->store()->all().empty());
}
