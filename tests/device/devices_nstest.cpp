// Device discovery against real peers in the namespace test bed:
// python3-zeroconf advertises web services (browsed through the Dante
// bridge's mDNS browser), python3 http.server serves the
// device pages (HTTPS with a test CA, or self-signed), and the system's
// `arp` reads the dut's neighbour table. The peer side has two hosts: the
// veth end with a MAC in the default filter's Tarvik range, and a macvlan
// with a MAC outside it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "dante/dante.h"
#include "device/admission.h"
#include "device/discovery.h"
#include "device/platform.h"
#include "ip/discovery/probe.h"
#include "ip/discovery/state.h"
#include "model/log.h"
#include "support/bed_suite.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
using device::discovery::DeviceState;
namespace fs = std::filesystem;

constexpr const char* TARVIK_MAC = "02:5A:7C:00:00:02";   // peer0, in the default filter
constexpr const char* OUTSIDE_MAC = "0A:BB:CC:00:00:03";  // mv0, outside it

// Addresses on peer0 (Tarvik range) and on the macvlan (outside). The
// web-vendor cache lives as long as the process, so each case has its own.
const std::vector<std::string> TARVIK_ADDRS = {"10.77.0.20"};
const std::vector<std::string> OUTSIDE_ADDRS = {"10.77.0.3",  "10.77.0.30", "10.77.0.31", "10.77.0.32",
                                                "10.77.0.33", "10.77.0.34", "10.77.0.35", "10.77.0.40",
                                                "10.77.0.41", "10.77.0.42", "10.77.0.43"};

const char* SERVICES = R"([
 {"type": "_https._tcp.local.", "name": "Studio A", "port": 443, "server": "studio-a.local.",
  "address": "10.77.0.2", "txt": {"model": "X", "product": "Sonavel AoIP Node"}},
 {"type": "_http._tcp.local.", "name": "Studio A", "port": 8080, "server": "studio-a.local.",
  "address": "10.77.0.2", "txt": {"path": "/"}},
 {"type": "_http._tcp.local.", "name": "Node B", "port": 8081, "server": "node-b.local.",
  "address": "10.77.0.3", "txt": {"vendor": "Sonavel", "AoIP": "yes"}},
 {"type": "_https._tcp.local.", "name": "Node B", "port": 8444, "server": "node-b.local.",
  "address": "10.77.0.3", "txt": {"product": "SONAVEL AOIP"}},
 {"type": "_http._tcp.local.", "name": "Node B Plain", "port": 8082, "server": "node-b.local.",
  "address": "10.77.0.3", "txt": {"model": "Y"}}
])";

net::Ipv4 ip(const std::string& text) { return *net::Ipv4::parse(text); }

using testbed::eventually;

bool consider_jobs_running() {
  for (const auto& n : model::live_thread_names())
    if (n.rfind("dev-consider:", 0) == 0) return true;
  return false;
}

// Waits until the MAC look-up of every address is cached (the job has
// started and is past its first step) and every admission job has ended.
void wait_jobs(const DeviceState& state, const std::vector<std::string>& addrs) {
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(state.mac_cache()->mutex);
        for (const auto& a : addrs)
          if (!state.mac_cache()->map.contains(ip(a).value)) return false;
        return true;
      },
      20s));
  ASSERT_TRUE(eventually([] { return !consider_jobs_running(); }, 20s));
}

std::vector<std::string> ids_of(const std::vector<model::DeviceInfo>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.push_back(d.id);
  return out;
}

class DevicePeers : public testbed::BedSuite<DevicePeers, testbed::TESTS_IN_DUT> {
 protected:
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    if (!set_up_peers()) {
      close_bed();
    }
  }

  static void TearDownTestSuite() {
    close_bed();
    ::unsetenv("SSL_CERT_FILE");
  }

  void SetUp() override {
    BedSuite::SetUp();
    if (IsSkipped()) return;
    const char* old = ::getenv("HOME");
    if (old) old_home_ = old;
  }

  // For the tests of handed-over senders: no browsed services at all.
  static void browse_nothing() {
    device::discovery::set_service_lister(
        [](const std::string&, const std::string&) { return std::vector<device::discovery::BrowsedService>{}; });
  }

  void TearDown() override {
    if (!bed_) return;
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(eventually([] { return !consider_jobs_running(); }, 20s));
    device::discovery::set_service_lister({});
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    bed_->leave();
  }

  // A configuration folder of its own for the test, with `filter` as
  // "mac-filter.txt" (none: the default file is created).
  void use_home(const std::string& name, const std::optional<std::string>& filter) {
    const std::string home = bed_->dir() + "/" + name;
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    if (filter) {
      const fs::path p = config::mac_filter_path();
      fs::create_directories(p.parent_path());
      std::ofstream(p) << *filter;
    }
  }

  static bool sh(const std::vector<std::string>& argv) {
    std::string out;
    if (testbed::Bed::run(argv, &out) == 0) return true;
    why_ = "setting up the peers failed: ";
    for (const auto& a : argv) why_ += a + " ";
    why_ += ": " + out;
    return false;
  }

  static bool set_up_peers() {
    const std::string pns = bed_->peer_ns();
    // Answer ARP only for the addresses of the receiving link, and ask from
    // the link's own address, so each host keeps its own MAC on the dut.
    if (!sh({"ip", "netns", "exec", pns, "sysctl", "-qw", "net.ipv4.conf.all.arp_ignore=1"}) ||
        !sh({"ip", "netns", "exec", pns, "sysctl", "-qw", "net.ipv4.conf.all.arp_announce=2"}))
      return false;
    if (!bed_->ip_peer({"link", "set", "peer0", "address", "02:5a:7c:00:00:02"})) return fail("peer0 address");
    for (const auto& a : TARVIK_ADDRS)
      if (!bed_->ip_peer({"addr", "add", a + "/24", "dev", "peer0"})) return fail("peer0 " + a);
    if (!bed_->ip_peer({"link", "add", "mv0", "link", "peer0", "type", "macvlan", "mode", "bridge"}) ||
        !bed_->ip_peer({"link", "set", "mv0", "address", "0a:bb:cc:00:00:03"}))
      return fail("macvlan");
    for (const auto& a : OUTSIDE_ADDRS)
      if (!bed_->ip_peer({"addr", "add", a + "/24", "dev", "mv0"})) return fail("mv0 " + a);
    if (!bed_->ip_peer({"link", "set", "mv0", "up"})) return fail("mv0 up");
    if (!make_certificates()) return false;
    ::setenv("SSL_CERT_FILE", (bed_->dir() + "/ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");

    const std::string d = bed_->dir();
    const std::string trusted = ":" + d + "/trusted.pem:" + d + "/trusted.key";
    const std::string self = ":" + d + "/self.pem:" + d + "/self.key";
    auto& pages = bed_->spawn_peer({"/usr/bin/python3", testbed::source_dir() + "/tests/device/peer_pages.py",
                                    "--site",           "10.77.0.20:443:plain" + trusted,
                                    "--site",           "10.77.0.20:80:plain",
                                    "--site",           "10.77.0.2:80:plain",
                                    "--site",           "10.77.0.30:443:axia" + trusted,
                                    "--site",           "10.77.0.31:443:axia" + self,
                                    "--site",           "10.77.0.33:80:plain",
                                    "--site",           "10.77.0.34:80:plain",
                                    "--site",           "10.77.0.40:80:lawo-axia",
                                    "--site",           "10.77.0.41:80:moved",
                                    "--site",           "10.77.0.42:80:missing",
                                    "--site",           "10.77.0.43:80:telos-title"});
    std::ofstream(d + "/services.json") << SERVICES;
    auto& zc = bed_->spawn_peer({"/usr/bin/python3", testbed::source_dir() + "/tests/ruvo/peers/zeroconf_peer.py",
                                 "10.77.0.2", d + "/services.json"});
    if (!pages.wait_for_output("ready", 15s)) return fail("pages: " + pages.output());
    if (!zc.wait_for_output("ready", 30s)) return fail("zeroconf: " + zc.output());
    return true;
  }

  static bool fail(const std::string& what) {
    why_ = "setting up the peers failed: " + what;
    return false;
  }

  static bool make_certificates() {
    const std::string d = bed_->dir();
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    auto with = [&](std::vector<std::string> head, const std::vector<std::string>& tail) {
      head.insert(head.begin() + 2, ec.begin(), ec.end());
      head.insert(head.end(), tail.begin(), tail.end());
      return head;
    };
    return sh(with(
               {"openssl", "req", "-x509"},
               {"-keyout", d + "/ca.key", "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Survane devices CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"})) &&
           sh({"sh", "-c", "printf 'subjectAltName=IP:10.77.0.20,IP:10.77.0.30\\n' > '" + d + "/trusted.ext'"}) &&
           sh(with({"openssl", "req"},
                   {"-keyout", d + "/trusted.key", "-out", d + "/trusted.csr", "-subj", "/CN=device"})) &&
           sh({"openssl", "x509", "-req", "-in", d + "/trusted.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
               "-CAcreateserial", "-out", d + "/trusted.pem", "-days", "2", "-extfile", d + "/trusted.ext"}) &&
           sh(with({"openssl", "req", "-x509"}, {"-keyout", d + "/self.key", "-out", d + "/self.pem", "-days", "2",
                                                 "-subj", "/CN=self", "-addext", "subjectAltName=IP:10.77.0.31"}));
  }

  std::optional<std::string> old_home_;
};

// ---- The MAC look-up, the port probe and the page vendor. ------------------

TEST_F(DevicePeers, MacLookUpAfterMulticastOnlySightings) {
  // No unicast traffic has gone to .35 yet: `arp` alone finds no entry.
  const auto before = device::platform::arp_output(ip("10.77.0.35"));
  ASSERT_TRUE(before.has_value()) << "cannot run " << device::platform::ARP_PROGRAM;
  EXPECT_FALSE(device::discovery::mac_from_arp_output(*before).has_value()) << *before;

  device::discovery::MacCache cache;
  struct Case {
    const char* addr;
    std::optional<std::string> mac;
  };
  const Case cases[] = {
      {"10.77.0.35", OUTSIDE_MAC},  // nothing listens on 80: the refused connection still resolves it
      {"10.77.0.2", TARVIK_MAC},
      {"10.77.0.99", std::nullopt},  // nobody: the 0.7 s connect fails, the entry stays incomplete
  };
  for (const auto& c : cases) {
    const auto got = device::discovery::cached_mac(ip(c.addr), cache, 80);
    EXPECT_EQ(got ? std::optional(device::discovery::mac_text(*got)) : std::nullopt, c.mac) << c.addr;
  }
  // Failures are cached like answers.
  std::lock_guard lock(cache.mutex);
  ASSERT_TRUE(cache.map.contains(ip("10.77.0.99").value));
  EXPECT_FALSE(cache.map.at(ip("10.77.0.99").value).has_value());
}

TEST_F(DevicePeers, WebProbePrefersHttps) {
  using ip::dns::HttpSvc;
  EXPECT_EQ(device::discovery::probe_web(ip("10.77.0.20")), (std::vector<HttpSvc>{{"", "", 443, true}}));
  EXPECT_EQ(device::discovery::probe_web(ip("10.77.0.33")), (std::vector<HttpSvc>{{"", "", 80, false}}));
  EXPECT_TRUE(device::discovery::probe_web(ip("10.77.0.32")).empty());
}

TEST_F(DevicePeers, PageVendorIsCachedPerAddress) {
  model::log::CaptureSink log;
  struct Case {
    const char* addr;
    const char* url;
    std::optional<std::string> vendor;
  };
  const Case cases[] = {
      {"10.77.0.40", "http://10.77.0.40", "Axia Audio"},     // vendorless title, table order in the body
      {"10.77.0.41", "http://10.77.0.41", "Lawo"},           // a 302 is read as a page
      {"10.77.0.42", "http://10.77.0.42", std::nullopt},     // a 404 names nothing
      {"10.77.0.43", "http://10.77.0.43", "Telos Systems"},  // the title before the body
      {"10.77.0.30", "https://10.77.0.30", "Axia Audio"},    // trusted certificate
      {"10.77.0.31", "https://10.77.0.31", std::nullopt},    // self-signed: the page is not read
      // the first URL of an address decides for all of its pages
      {"10.77.0.42", "http://10.77.0.40", std::nullopt},
      {"10.77.0.40", "http://10.77.0.42", "Axia Audio"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(device::discovery::cached_web_vendor(ip(c.addr), c.url), c.vendor) << c.addr << " " << c.url;
  EXPECT_TRUE(log.has(model::log::Level::info, "web-UI vendor for 10.77.0.41: Lawo"));
}

// ---- Browsed web services. ---------------------------------------------------

TEST_F(DevicePeers, BrowsedServicesUnderTheDefaultFilter) {
  use_home("home-default", std::nullopt);
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  ASSERT_TRUE(app.manage(std::make_shared<dante::Bridge>()).has_value());
  auto state = DeviceState::create();
  ASSERT_TRUE(state->start(shared_app, {"dut0"}).has_value());

  const std::vector<std::string> admitted = {"http://10.77.0.2:8080", "http://10.77.0.3:8081", "https://10.77.0.2",
                                             "https://10.77.0.3:8444"};
  ASSERT_TRUE(eventually([&] { return state->store()->size() >= 4; }, 30s)) << ids_of(state->store()->all()).size();
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(state->attempts()->mutex);
        return state->attempts()->at.contains("http://10.77.0.3:8082");
      },
      20s));
  wait_jobs(*state, {"10.77.0.2", "10.77.0.3"});

  const auto list = state->store()->all();
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"http://10.77.0.3:8081", "https://10.77.0.3:8444",
                                                    "http://10.77.0.2:8080", "https://10.77.0.2"}))
      << "the unmarked host outside the filter is not listed";
  struct Want {
    const char* name;
    const char* mac;
    const char* vendor;
    std::uint16_t port;
    bool secure, own;
  };
  const Want want[] = {
      {"Node B", OUTSIDE_MAC, "Sonavel AoIP", 8081, false, true},  // marker split over two TXT items
      {"Node B", OUTSIDE_MAC, "Sonavel AoIP", 8444, true, true},   // marker in capitals
      {"Studio A", TARVIK_MAC, "Tarvik AG", 8080, false, false},
      {"Studio A", TARVIK_MAC, "Tarvik AG", 443, true, true},  // group label before the marker
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, want[i].name) << list[i].id;
    EXPECT_EQ(list[i].mac, want[i].mac) << list[i].id;
    EXPECT_EQ(list[i].vendor, want[i].vendor) << list[i].id;
    EXPECT_EQ(list[i].port, want[i].port) << list[i].id;
    EXPECT_EQ(list[i].secure, want[i].secure) << list[i].id;
    EXPECT_EQ(list[i].nic, "dut0");
    EXPECT_EQ(state->store()->find(list[i].id)->own, want[i].own) << list[i].id;
  }
  EXPECT_TRUE(
      log.has(model::log::Level::info, "Device*: Node B -> http://10.77.0.3:8081 [0A:BB:CC:00:00:03] via dut0"));
  EXPECT_TRUE(
      log.has(model::log::Level::info, "Device: Studio A -> http://10.77.0.2:8080 [02:5A:7C:00:00:02] via dut0"));
  EXPECT_FALSE(log.contains("Node B Plain")) << "a refused device is not logged";
  // Admissions close together are published paced: the last event holds
  // the whole table.
  EXPECT_FALSE(app.wait_for(
                      "devices", [](const std::string& p) { return nlohmann::json::parse(p).size() == 4u; }, 5s)
                   .empty());
  EXPECT_EQ(nlohmann::json::parse(app.payloads("devices").back()).size(), 4u);

  // The browser keeps its services, so the devices stay however long
  // discovery runs; a known URL is only renewed, without an event.
  // (A paced publication of the same table may still follow the full one.)
  const auto before = app.payloads("devices");
  {
    model::TestClock clock;
    clock.advance(300s);
    std::this_thread::sleep_for(3500ms);
    EXPECT_EQ(state->store()->size(), 4u);
    const auto after = app.payloads("devices");
    for (std::size_t i = before.size(); i < after.size(); ++i) EXPECT_EQ(after[i], before.back()) << i;
  }
  state->stop();
  EXPECT_EQ(state->store()->size(), 4u) << "the table outlives stop";
}

TEST_F(DevicePeers, OnlyCommentsFilterShowsEveryBrowsedDevice) {
  use_home("home-open", std::string("# Remove all prefixes to show every device.\n#\n"));
  const auto app = std::make_shared<model::RecordingApp>();
  ASSERT_TRUE(app->manage(std::make_shared<dante::Bridge>()).has_value());
  auto state = DeviceState::create();
  EXPECT_TRUE(state->filter()->empty());
  ASSERT_TRUE(state->start(app, {}).has_value());
  ASSERT_TRUE(eventually([&] { return state->store()->find("http://10.77.0.3:8082").has_value(); }, 30s));
  const auto plain = *state->store()->find("http://10.77.0.3:8082");
  EXPECT_EQ(plain.info.name, "Node B Plain");
  EXPECT_EQ(plain.info.mac, OUTSIDE_MAC);
  EXPECT_FALSE(plain.own);
  state->stop();
}

// A group without a label admits its devices and leaves the vendor to the
// marker, then to the web page.
TEST_F(DevicePeers, UnlabelledGroupAdmitsAndLeavesTheVendorOpen) {
  use_home("home-unlabelled", std::string("0A:BB:CC\n"));
  const auto app = std::make_shared<model::RecordingApp>();
  ASSERT_TRUE(app->manage(std::make_shared<dante::Bridge>()).has_value());
  auto state = DeviceState::create();
  ASSERT_TRUE(state->start(app, {}).has_value());
  ASSERT_TRUE(eventually([&] { return state->store()->size() >= 4; }, 30s));
  ASSERT_TRUE(eventually(
      [&] {
        std::lock_guard lock(state->attempts()->mutex);
        return state->attempts()->at.size() >= 5;
      },
      20s));
  wait_jobs(*state, {"10.77.0.2", "10.77.0.3"});
  state->stop();
  const auto list = state->store()->all();
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"http://10.77.0.3:8081", "https://10.77.0.3:8444",
                                                    "http://10.77.0.3:8082", "https://10.77.0.2"}))
      << "Studio A's unmarked page is outside the filter";
  EXPECT_EQ(list[0].vendor, "Sonavel AoIP");
  EXPECT_EQ(list[1].vendor, "Sonavel AoIP");
  EXPECT_EQ(list[2].vendor, "") << "no page answers on 8082";
  EXPECT_FALSE(state->store()->find("http://10.77.0.3:8082")->own);
  EXPECT_EQ(list[3].vendor, "Sonavel AoIP");
}

// ---- Senders handed over by stream discovery. --------------------------------

TEST_F(DevicePeers, HandedOverSendersAreListedWithoutTheFilter) {
  use_home("home-senders", std::nullopt);
  browse_nothing();
  model::log::CaptureSink log;
  auto app = std::make_shared<model::RecordingApp>();
  auto state = DeviceState::create();
  ASSERT_TRUE(app->manage(state).has_value());
  ASSERT_TRUE(state->start(app, {}).has_value());
  for (const char* a : {"10.77.0.20", "10.77.0.30", "10.77.0.31", "10.77.0.32"})
    ip::discovery::probe_device_webui(app, false, ip(a), "dut0");
  ip::discovery::probe_device_webui(app, true, ip("10.77.0.33"), "dut0");  // skipped: no IPv4 sender
  wait_jobs(*state, {"10.77.0.20", "10.77.0.30", "10.77.0.31", "10.77.0.32"});

  const auto list = state->store()->all();
  ASSERT_EQ(ids_of(list), (std::vector<std::string>{"https://10.77.0.31", "https://10.77.0.30", "https://10.77.0.20"}));
  struct Want {
    const char* name;
    const char* mac;
    const char* vendor;
  };
  const Want want[] = {
      {"10.77.0.31", OUTSIDE_MAC, ""},  // self-signed page: no vendor
      {"Axia Audio (10.77.0.30)", OUTSIDE_MAC, "Axia Audio"},
      {"Tarvik AG (10.77.0.20)", TARVIK_MAC, "Tarvik AG"},  // 443 and 80 answer: HTTPS
  };
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].name, want[i].name);
    EXPECT_EQ(list[i].mac, want[i].mac);
    EXPECT_EQ(list[i].vendor, want[i].vendor);
    EXPECT_TRUE(list[i].secure);
    EXPECT_EQ(list[i].port, 443);
    EXPECT_TRUE(state->store()->find(list[i].id)->own);
  }
  EXPECT_TRUE(log.has(model::log::Level::info,
                      "Device*: Tarvik AG (10.77.0.20) -> https://10.77.0.20 [02:5A:7C:00:00:02] via dut0"));
  {
    std::lock_guard lock(state->attempts()->mutex);
    EXPECT_FALSE(state->attempts()->at.contains("probe:10.77.0.33"));
  }

  // Within 45 s a second hand-over starts nothing.
  ip::discovery::probe_device_webui(app, false, ip("10.77.0.32"), "dut0");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(consider_jobs_running());

  // The MAC purge of a restart keeps them, and so sends nothing (the stop
  // sends what admission left waiting).
  state->stop();
  EXPECT_EQ(nlohmann::json::parse(app->payloads("devices").back()).size(), 3u);
  const std::size_t events = app->payloads("devices").size();
  ASSERT_TRUE(state->start(app, {}).has_value());
  EXPECT_EQ(state->store()->size(), 3u);
  EXPECT_EQ(app->payloads("devices").size(), events);
  state->stop();
}

TEST_F(DevicePeers, HandOversWhileStoppedWriteNothing) {
  use_home("home-stopped", std::nullopt);
  browse_nothing();
  model::TestClock clock;
  auto app = std::make_shared<model::RecordingApp>();
  auto state = DeviceState::create();
  ASSERT_TRUE(app->manage(state).has_value());

  // Before the first start the job runs (its MAC look-up is cached) but writes nothing.
  ip::discovery::probe_device_webui(app, false, ip("10.77.0.34"), "dut0");
  wait_jobs(*state, {"10.77.0.34"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(state->store()->size(), 0u);
  EXPECT_TRUE(app->payloads("devices").empty());

  // After a stop: nothing either.
  ASSERT_TRUE(state->start(app, {}).has_value());
  state->stop();
  clock.advance(45s);
  ip::discovery::probe_device_webui(app, false, ip("10.77.0.34"), "dut0");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(eventually([] { return !consider_jobs_running(); }, 10s));
  EXPECT_EQ(state->store()->size(), 0u);
  EXPECT_TRUE(app->payloads("devices").empty());

  // Running: the same hand-over is written.
  ASSERT_TRUE(state->start(app, {}).has_value());
  clock.advance(45s);
  ip::discovery::probe_device_webui(app, false, ip("10.77.0.34"), "dut0");
  const auto payload = app->wait_for(
      "devices", [](const std::string& p) { return p != "[]"; }, 10s);
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(nlohmann::json::parse(payload).at(0).at("url"), "http://10.77.0.34");
  const auto before = std::chrono::steady_clock::now();
  state->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(DevicePeers, HandedOverSenderLeavesOneHundredTwentySecondsAfterItsLastAdmission) {
  use_home("home-ageing", std::nullopt);
  browse_nothing();
  model::TestClock clock;
  auto app = std::make_shared<model::RecordingApp>();
  auto state = DeviceState::create();
  ASSERT_TRUE(app->manage(state).has_value());
  ASSERT_TRUE(state->start(app, {}).has_value());
  const std::string url = "http://10.77.0.33";

  ip::discovery::probe_device_webui(app, false, ip("10.77.0.33"), "dut0");
  ASSERT_FALSE(app->wait_for(
                      "devices", [](const std::string& p) { return p != "[]"; }, 10s)
                   .empty());
  const auto first_seen = state->store()->find(url)->seen;

  clock.advance(44s);  // refused by the rate limit: nothing renewed
  ip::discovery::probe_device_webui(app, false, ip("10.77.0.33"), "dut0");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(state->store()->find(url)->seen, first_seen);

  clock.advance(1s);  // 45 s: admitted again, the entry renewed without an event
  ip::discovery::probe_device_webui(app, false, ip("10.77.0.33"), "dut0");
  ASSERT_TRUE(eventually([&] { return state->store()->find(url)->seen != first_seen; }, 10s));
  EXPECT_EQ(app->payloads("devices").size(), 1u);

  // 155 s after the first admission, 110 s after the last: still listed.
  clock.advance(110s);
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(state->store()->find(url).has_value());

  // 120 s after the last admission: gone, with one event.
  clock.advance(10s);
  EXPECT_FALSE(app->wait_for(
                      "devices", [](const std::string& p) { return p == "[]"; }, 5s)
                   .empty());
  EXPECT_EQ(state->store()->size(), 0u);
  state->stop();
}

// The whole road: ffmpeg announces a stream by SAP from the Tarvik host,
// stream discovery hears it and hands the sender over, and device
// discovery lists the sender's web page.
TEST_F(DevicePeers, SapSenderReachesTheDeviceTable) {
  use_home("home-sap", std::nullopt);
  browse_nothing();
  auto app = std::make_shared<model::RecordingApp>();
  auto devices = DeviceState::create();
  ASSERT_TRUE(app->manage(devices).has_value());
  ASSERT_TRUE(devices->start(app, {"dut0"}).has_value());
  auto streams = ip::discovery::IpState::create();
  ASSERT_TRUE(streams->start(app, {"dut0"}).has_value());
  auto& ffmpeg = bed_->spawn_peer({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi",
                                   "-i", "sine=frequency=1000:sample_rate=48000:samples_per_frame=48", "-ac", "2",
                                   "-c:a", "pcm_s24be", "-metadata", "title=Desk tone", "-f", "sap",
                                   "sap://239.69.1.20:5004?announce_addr=239.255.255.255&announce_port=9875&ttl=1"});
  const auto payload = app->wait_for(
      "devices", [](const std::string& p) { return p.find("http://10.77.0.2\"") != std::string::npos; }, 20s);
  ffmpeg.stop();
  streams->stop();
  devices->stop();
  ASSERT_FALSE(payload.empty()) << ffmpeg.output();
  const auto entry = devices->store()->find("http://10.77.0.2");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->info.name, "Tarvik AG (10.77.0.2)");
  EXPECT_EQ(entry->info.mac, TARVIK_MAC);
  EXPECT_EQ(entry->info.port, 80) << "nothing answers on 443 of this host";
  EXPECT_TRUE(entry->own);
  std::lock_guard lock(devices->attempts()->mutex);
  EXPECT_TRUE(devices->attempts()->at.contains("probe:10.77.0.2"));
}

}  // namespace
