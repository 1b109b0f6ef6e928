// Starting and stopping stream, clock and device discovery and the monitor,
// cycle after cycle, through the command dispatcher in the order and with
// the arguments a page sends, while real peers talk in the peer namespace:
// ffmpeg announcing and sending two streams (SAP and RTP), ptp4l as a
// grandmaster, python3-zeroconf advertising a RAVENNA session (served by
// gst-rtsp-server), two fake Dante devices and a device web page. The
// monitor plays into a PulseAudio null sink.
//
// Afterwards every thread, descriptor and child process that the cycles
// started must be gone (detached jobs get a bounded time to end), and
// discovery and the monitor must still work. SURVANE_STRESS_CYCLES sets the
// number of cycles (200 by default), SURVANE_STRESS_SEED the order.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "lib/dispatch.h"
#include "lib/run.h"
#include "lib/shell.h"
#include "support/audio_env.h"
#include "support/ffmpeg_sap.h"
#include "support/netns.h"
#include "support/ruvo_fake_device.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* PEER = "10.77.0.2";              // ffmpeg, ptp4l, zeroconf, RTSP, the web page
constexpr const char* DANTE_TX = "10.77.0.3";          // a Dante transmitter
constexpr const char* DANTE_RX = "10.77.0.4";          // a Dante receiver subscribed to it
constexpr const char* PEER_MAC = "02:5a:7c:00:00:02";  // inside the default MAC filter
constexpr const char* L24_GROUP = "239.69.11.10";
constexpr const char* L16_GROUP = "239.69.11.11";

// ---- What the process holds: threads, descriptors, children. --------------

std::string first_line(const std::string& path) {
  std::string s = testbed::read_file(path);
  if (auto nl = s.find('\n'); nl != std::string::npos) s.resize(nl);
  return s;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') out.emplace_back(e->d_name);
  ::closedir(d);
  return out;
}

// What a descriptor refers to, without the inode number: "socket",
// "pipe", "anon_inode:[eventfd]" or the path. A socket closed and another
// opened in its place is no leak, and neither is a file that another
// process removed meanwhile (the runner's own log, inherited by the test),
// whose target then gains " (deleted)".
std::string fd_kind(const std::string& target) {
  for (const char* kind : {"socket:", "pipe:"})
    if (target.starts_with(kind)) return target.substr(0, target.find(':'));
  constexpr std::string_view DELETED = " (deleted)";
  if (target.ends_with(DELETED)) return target.substr(0, target.size() - DELETED.size());
  return target;
}

// Removes from `have` one of each of `want`'s entries; what is left is
// what `have` holds beyond `want`.
std::multiset<std::string> beyond(std::multiset<std::string> have, const std::multiset<std::string>& want) {
  for (const auto& w : want)
    if (auto it = have.find(w); it != have.end()) have.erase(it);
  return have;
}

struct Census {
  std::multiset<std::string> threads;   // the name of every task
  std::multiset<std::string> fds;       // what each descriptor refers to
  std::map<int, std::string> children;  // pid -> name and state

  static Census take() {
    Census c;
    for (const auto& tid : entries("/proc/self/task")) c.threads.insert(first_line("/proc/self/task/" + tid + "/comm"));
    for (const auto& fd : entries("/proc/self/fd")) {
      char target[512] = {};
      const ssize_t n = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;  // closed while we looked
      const std::string t(target, static_cast<std::size_t>(n));
      // The listing's own descriptor is open only while it lists.
      if (!(t.starts_with("/proc/") && t.ends_with("/fd"))) c.fds.insert(fd_kind(t));
    }
    const pid_t self = ::getpid();
    for (const auto& pid : entries("/proc")) {
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = first_line("/proc/" + pid + "/stat");
      const auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
      // After the name: " S PPID ..."
      const char state = stat[close + 2];
      const pid_t ppid = static_cast<pid_t>(std::atol(stat.c_str() + close + 4));
      if (ppid == self) c.children[std::stoi(pid)] = stat.substr(open + 1, close - open - 1) + " " + state;
    }
    return c;
  }

  // What `now` holds beyond this census: threads by name, descriptors by
  // kind, children by pid; "" when nothing.
  std::string extra_in(const Census& now) const {
    std::string out;
    for (const auto& t : beyond(now.threads, threads)) out += " thread '" + t + "'";
    for (const auto& f : beyond(now.fds, fds)) out += " fd -> " + f;
    for (const auto& [pid, what] : now.children)
      if (!children.count(pid)) out += fmt::format(" child {} ({})", pid, what);
    return out;
  }

  bool within(const Census& base) const { return base.extra_in(*this).empty(); }
};

// Waits (bounded) until no more than `base` is held: detached jobs end by
// themselves, a little after the stop that made them pointless.
Census settled(const Census& base, std::chrono::seconds bound = 30s) {
  const auto until = Clock::now() + bound;
  Census now = Census::take();
  while (!now.within(base) && Clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    now = Census::take();
  }
  return now;
}

// ---- The application as the page reaches it. -------------------------------

// Keeps the latest payload and a count of every event; no window.
class StressShell : public lib::ShellHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    auto& e = events_[std::string(event)];
    ++e.count;
    e.last = std::move(payload);
    if (event == "monitor:levels") {
      const auto j = json::parse(e.last, nullptr, false);
      if (j.is_object() && j["l"].is_number() && j["l"].get<double>() > 0.01) ++sounding_;
    }
  }
  void request_exit(int code) override {
    std::lock_guard lock(mutex_);
    exits_.push_back(code);
  }
  lib::Window* get_window(std::string_view) override { return nullptr; }

  std::uint64_t count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    auto it = events_.find(event);
    return it == events_.end() ? 0 : it->second.count;
  }
  std::uint64_t sounding() const {
    std::lock_guard lock(mutex_);
    return sounding_;
  }
  std::vector<int> exits() const {
    std::lock_guard lock(mutex_);
    return exits_;
  }

 private:
  struct Seen {
    std::uint64_t count = 0;
    std::string last;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Seen> events_;
  std::uint64_t sounding_ = 0;
  std::vector<int> exits_;
};

json service(const std::string& type, const std::string& instance, int port, const std::string& server,
             const std::string& address, json txt = json::object()) {
  return {{"type", type},     {"instance", instance}, {"port", port},
          {"server", server}, {"address", address},   {"txt", txt}};
}

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

class StartStop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bed_ = testbed::Bed::create(1, &why_).release();
    if (!bed_) return;
    for (const char* tool : {"/usr/sbin/ptp4l", "/usr/bin/ffmpeg", "/usr/bin/pulseaudio"})
      if (::access(tool, X_OK) != 0) {
        why_ = std::string(tool) + " missing: run scripts/install-deps.sh";
        return;
      }
    const std::string dir = bed_->dir();
    const std::string peer_if = bed_->link().peer_if;
    if (!bed_->ip_peer({"link", "set", peer_if, "address", PEER_MAC})) {
      why_ = "cannot set the peer's MAC address";
      return;
    }
    for (const char* a : {DANTE_TX, DANTE_RX}) bed_->ip_peer({"addr", "add", std::string(a) + "/24", "dev", peer_if});

    // HOME holds the MAC filter, the settings and the favourites.
    ::setenv("HOME", dir.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);

    // The one audio output: a PulseAudio null sink in the dut namespace.
    const std::string sock = dir + "/pulse.sock";
    std::ofstream(dir + "/pulse.pa")
        << "load-module module-null-sink sink_name=survane_stress rate=48000 format=float32le channels=2\n"
        << "load-module module-native-protocol-unix socket=" << sock << " auth-anonymous=1\n"
        << "set-default-sink survane_stress\n";
    testbed::audio_env::use_alsa_config(dir + "/asound.conf",
                                        "pcm.!default {\n  type pulse\n  server \"unix:" + sock + "\"\n}\n");
    bed_->spawn_dut({"pulseaudio", "-n", "-F", dir + "/pulse.pa", "--daemonize=no", "--exit-idle-time=-1",
                     "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr"},
                    {{"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir}, dir});
    struct stat st {};
    for (int i = 0; i < 100 && ::stat(sock.c_str(), &st) != 0; ++i) std::this_thread::sleep_for(50ms);

    const std::string src = testbed::source_dir();
    json services = json::array();
    services.push_back(service("_ravenna_session._sub._rtsp._tcp.local.", "Stress Session._rtsp._tcp.local.", 8554,
                               "ravenna-stress.local.", PEER));
    services.push_back(service("_http._tcp.local.", "Stress Node._http._tcp.local.", 80, "ravenna-stress.local.", PEER,
                               {{"path", "/"}}));
    for (auto [name, address] : {std::pair{"Stagebox", DANTE_TX}, std::pair{"Rxbox", DANTE_RX}})
      for (const char* t : {"_netaudio-arc._udp.local.", "_netaudio-cmc._udp.local."})
        services.push_back(service(t, std::string(name) + "." + t, 4440, std::string(name) + ".local.", address));
    std::ofstream(dir + "/services.json") << services.dump();

    auto& rtsp = bed_->spawn_peer(
        {"/usr/bin/python3", src + "/tests/ip/rtsp_server.py", PEER, "8554", "/by-name/Stress%20Session=239.69.12.10"});
    auto& pages = bed_->spawn_peer(
        {"/usr/bin/python3", src + "/tests/device/peer_pages.py", "--site", std::string(PEER) + ":80:plain"});
    auto& zc = bed_->spawn_peer(
        {"/usr/bin/python3", src + "/tests/ruvo/peers/zeroconf_peer.py", PEER, dir + "/services.json"});
    bed_->spawn_peer({"/usr/sbin/ptp4l", "-i", peer_if, "-S", "-4", "-E", "-q", "--domainNumber", "3", "--priority1",
                      "100", "--clockClass", "6", "--logAnnounceInterval", "0", "--uds_address", dir + "/ptp4l.sock"});
    bed_->spawn_peer(testbed::ffmpeg_sap_announcer("Stress L24", L24_GROUP, "pcm_s24be"));
    bed_->spawn_peer(testbed::ffmpeg_sap_announcer("Stress L16", L16_GROUP, "pcm_s16be"));

    tx_ = new testbed::FakeDante;
    tx_->tx = {{1, "Out 1"}, {2, "Out 2"}};
    rx_ = new testbed::FakeDante;
    rx_->rx = {{1, "In 1", "Out 1", "Stagebox", 0x0001}, {2, "In 2"}};
    rx_->flows.push_back({1, {239, 69, 13, 2}, 5004, 48000, 24});
    bool dante = true;
    bed_->in_peer([&] { dante = tx_->start(DANTE_TX) && rx_->start(DANTE_RX); });
    if (!dante || !rtsp.wait_for_output("ready", 15s) || !pages.wait_for_output("ready", 15s) ||
        !zc.wait_for_output("ready", 30s)) {
      why_ = "peers did not start: " + rtsp.output() + pages.output() + zc.output();
      return;
    }
    ready_ = true;
  }

  static void TearDownTestSuite() {
    if (bed_ != nullptr) {
      bed_->in_peer([] {
        for (auto* d : {tx_, rx_})
          if (d) d->stop();
      });
    }
    delete tx_;
    delete rx_;
    delete bed_;
    bed_ = nullptr;
  }

  void SetUp() override {
    if (!bed_) GTEST_SKIP() << "network namespace test bed unavailable: " << why_;
    ASSERT_TRUE(ready_) << why_;
  }

  // One command through the shell's seam, as the bridge hands it over; it
  // must be answered once, with success.
  json page(const std::string& command, const json& args = json::object()) {
    lib::CommandResult got = std::unexpected(std::string("no reply"));
    int replies = 0;
    const auto t0 = Clock::now();
    lib::invoke(*handler_, command, args.dump(), [&](lib::CommandResult r) {
      ++replies;
      got = std::move(r);
    });
    auto& spent = spent_[command];
    spent.first += 1;
    spent.second += Clock::now() - t0;
    EXPECT_EQ(replies, 1) << command;
    EXPECT_TRUE(got.has_value()) << command << " " << args.dump() << ": " << got.error();
    if (!got.has_value()) return json();
    return json::parse(*got, nullptr, false);
  }

  std::vector<std::string> interfaces() {
    std::vector<std::string> out;
    for (const auto& nic : page("list_nics")) out.push_back(nic["name"]);
    return out;
  }

  std::string stream_id(const std::string& protocol, const std::string& name) {
    for (const auto& s : page("list_streams", {{"protocol", protocol}}))
      if (s["name"] == name) return s["id"];
    return "";
  }

  // The page's start-up: settings, the re-announce timeout, the
  // interfaces, the three discovery starts, the mDNS check, then the lists.
  void startup() {
    page("load_settings");
    page("set_reannounce_timeout", {{"secs", 120}});
    const auto nics = interfaces();
    for (const char* cmd : {"start_ip_discovery", "start_clock_discovery", "start_device_discovery"})
      page(cmd, {{"interfaces", nics}});
    page("mdns_available");
    page("probe_local_network");
    for (const char* p : {"aes67", "ravenna", "dante", "livewire"}) page("list_streams", {{"protocol", p}});
    page("list_clocks");
    page("list_devices");
  }

  // Everything discovery should find in this bed, waited for (bounded);
  // the part that is still missing, "" when all is there.
  std::string wait_all_found(std::chrono::seconds bound) {
    std::string missing;
    const auto until = Clock::now() + bound;
    do {
      missing.clear();
      if (stream_id("aes67", "Stress L24").empty()) missing += " the L24 SAP stream;";
      if (stream_id("aes67", "Stress L16").empty()) missing += " the L16 SAP stream;";
      if (stream_id("ravenna", "Stress Session").empty()) missing += " the RAVENNA session;";
      if (stream_id("dante", "Stagebox").empty()) missing += " the Dante transmitter;";
      bool clock = false;
      for (const auto& c : page("list_clocks")) clock = clock || c["id"].get<std::string>().starts_with("ptpv2:");
      if (!clock) missing += " the PTP grandmaster;";
      bool device = false;
      for (const auto& d : page("list_devices")) device = device || d.dump().find(PEER) != std::string::npos;
      if (!device) missing += " the device web page;";
      if (missing.empty()) break;
      std::this_thread::sleep_for(250ms);
    } while (Clock::now() < until);
    return missing;
  }

  static inline testbed::Bed* bed_ = nullptr;
  static inline std::string why_;
  static inline bool ready_ = false;
  static inline testbed::FakeDante *tx_ = nullptr, *rx_ = nullptr;
  // The application lives as long as the process, as in the product.
  static inline StressShell* shell_ = nullptr;
  std::unique_ptr<lib::CommandHandler> handler_;
  // Calls and time spent per command, for the log.
  std::map<std::string, std::pair<int, Clock::duration>> spent_;
};

TEST_F(StartStop, CyclesUnderLiveTrafficLeaveNothingBehind) {
  const int cycles = env_int("SURVANE_STRESS_CYCLES", 200);
  const auto seed = static_cast<std::uint32_t>(env_int("SURVANE_STRESS_SEED", 20261231));
  std::mt19937 rng(seed);
  std::printf("[ stress   ] %d cycles, seed %u\n", cycles, seed);

  // Before anything of ours runs: the test's own threads and peers.
  bed_->enter_dut();
  const Census empty = Census::take();
  shell_ = new StressShell();
  handler_ = lib::make_core_handler(*shell_);

  // A first start: every peer is found and the monitor meters the tone.
  startup();
  const std::string missing = wait_all_found(45s);
  ASSERT_EQ(missing, "") << "the bed's traffic was not heard at first";
  const std::string l24 = stream_id("aes67", "Stress L24");
  const std::string l16 = stream_id("aes67", "Stress L16");
  page("start_monitor", {{"streamId", l24}, {"left", 0}, {"right", 1}});
  const auto sounding = Clock::now() + 10s;
  while (shell_->sounding() == 0 && Clock::now() < sounding) std::this_thread::sleep_for(50ms);
  ASSERT_GT(shell_->sounding(), 0u) << "the monitor metered no sound";
  for (const char* cmd : {"stop_monitor", "stop_ip_discovery", "stop_clock_discovery", "stop_device_discovery"})
    page(cmd);
  // What one start and stop leaves by design: the control library's
  // browsing context of the interface, kept until shutdown.
  const Census warm = settled(empty, 10s);

  const auto t0 = Clock::now();
  const std::vector<std::string> stops = {"stop_monitor", "stop_ip_discovery", "stop_clock_discovery",
                                          "stop_device_discovery"};
  for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle) {
    SCOPED_TRACE(fmt::format("cycle {}", cycle));
    const auto nics = interfaces();
    // The page's start order, then the lists it fills its views from.
    page("load_settings");
    page("set_reannounce_timeout", {{"secs", 60 + (cycle % 5) * 60}});
    std::vector<std::string> starts = {"start_ip_discovery", "start_clock_discovery", "start_device_discovery"};
    if (cycle % 4 == 3) std::shuffle(starts.begin(), starts.end(), rng);
    for (const auto& cmd : starts) page(cmd, {{"interfaces", nics}});
    if (cycle % 7 == 0) page("start_ip_discovery", {{"interfaces", nics}});  // a restart over a running set
    page("mdns_available");
    for (const char* p : {"aes67", "ravenna", "dante", "livewire"}) page("list_streams", {{"protocol", p}});
    page("list_clocks");
    page("list_devices");
    // The player: devices, a stream, sometimes a switch to the other one
    // or its second channel pair, a loudness reset.
    page("list_output_devices");
    page("start_monitor", {{"streamId", cycle % 2 ? l24 : l16}, {"left", 0}, {"right", 1}});
    if (cycle % 3 == 0) page("start_monitor", {{"streamId", cycle % 2 ? l16 : l24}, {"left", 1}, {"right", 0}});
    page("reset_loudness");
    if (cycle % 10 == 5) {
      // The Receivers view asks the Dante devices while discovery runs.
      page("list_dante_receivers");
      page("list_dante_active_routes", {{"deviceIp", DANTE_RX}, {"nicIp", bed_->link().dut_addr}});
    }
    // Time for traffic to reach the threads, from none to a few turns of
    // their read time-outs.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(rng)));
    page("list_streams", {{"protocol", "aes67"}});
    page("list_clocks");
    std::vector<std::string> order = stops;
    std::shuffle(order.begin(), order.end(), rng);
    for (const auto& cmd : order) page(cmd);
    if (cycle % 5 == 0) page(order[0]);  // a second stop does nothing
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  std::printf("[ stress   ] %d cycles in %.1f s\n", cycles, static_cast<double>(took.count()) / 1000.0);
  for (const auto& [cmd, spent] : spent_)
    std::printf("[ stress   ]   %-24s %5d calls, %8.1f ms each\n", cmd.c_str(), spent.first,
                std::chrono::duration<double, std::milli>(spent.second).count() / spent.first);
  ASSERT_FALSE(HasFailure());

  const Census after = settled(warm);
  EXPECT_EQ(warm.extra_in(after), "") << "left over after the cycles";
  EXPECT_EQ(after.threads.size(), warm.threads.size());
  EXPECT_EQ(after.fds.size(), warm.fds.size());
  EXPECT_EQ(after.children.size(), warm.children.size());

  // Still working: a last start finds the peers again and meters.
  const std::uint64_t before = shell_->sounding();
  startup();
  EXPECT_EQ(wait_all_found(45s), "") << "after the cycles";
  bool receiver = false;
  for (const auto& d : page("list_dante_receivers")) receiver = receiver || d["name"] == "Rxbox";
  EXPECT_TRUE(receiver) << "the Dante receiver's channels after the cycles";
  page("start_monitor", {{"streamId", l24}, {"left", 0}, {"right", 1}});
  const auto again = Clock::now() + 10s;
  while (shell_->sounding() == before && Clock::now() < again) std::this_thread::sleep_for(50ms);
  EXPECT_GT(shell_->sounding(), before) << "the monitor metered no sound after the cycles";
  for (const char* cmd : {"stop_monitor", "stop_ip_discovery", "stop_clock_discovery", "stop_device_discovery"})
    page(cmd);

  // The application's exit path closes the control library's contexts:
  // then nothing of ours is left at all.
  // The bounded run itself, not shutdown_core: a stop that ran out of time
  // would end the process with the success code and pass unseen.
  const auto outcome = lib::run_bounded(lib::core_shutdown_stages(*shell_), lib::SHUTDOWN_BOUND);
  ASSERT_TRUE(outcome.all_stopped) << "a stop did not finish within the shutdown bound";
  const Census last = settled(empty);
  EXPECT_EQ(empty.extra_in(last), "") << "left over after shutdown";
  EXPECT_EQ(last.threads.size(), empty.threads.size());
  EXPECT_EQ(last.fds.size(), empty.fds.size());
  EXPECT_TRUE(shell_->exits().empty());
  std::printf("[ stress   ] %llu level messages, %llu stream publications\n",
              static_cast<unsigned long long>(shell_->count("monitor:levels")),
              static_cast<unsigned long long>(shell_->count("ip:streams")));
  handler_.reset();
  bed_->leave();
}

}  // namespace
