// The device discovery state without the network: thread names and order,
// the purges at start, the failed start, stop, and the poll loop against a
// fake browse side (every listed URL is already in the table, so no
// admission job runs and nothing is sent).
#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "device/discovery.h"
#include "model/log.h"
#include "nlohmann/json.hpp"

namespace {

using namespace std::chrono_literals;
using device::discovery::BrowsedService;
using device::discovery::DeviceState;
namespace fs = std::filesystem;

class DeviceStateTest : public ::testing::Test {
 protected:
  // Nothing here should reach a network; as a guard, the test thread (and
  // every thread it starts) moves into an empty network namespace of its
  // own when the system allows it.
  static void SetUpTestSuite() { (void)::unshare(CLONE_NEWNET); }

  void SetUp() override {
    char tmpl[] = "/tmp/survane-devstate-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    const char* old = ::getenv("HOME");
    if (old) old_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    // No mDNS browser here: an empty browse side unless a test sets one.
    device::discovery::set_service_lister(
        [](const std::string&, const std::string&) { return std::vector<BrowsedService>{}; });
  }
  void TearDown() override {
    device::discovery::set_service_lister({});  // after every state of the test has stopped
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    fs::remove_all(home_);
  }

  void write_filter(std::string_view text) {
    const fs::path p = config::mac_filter_path();
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::trunc) << text;
  }

  static std::vector<net::IfacePair> two_nics() {
    return {{"eth0", *net::Ipv4::parse("10.0.0.1")}, {"eth1", *net::Ipv4::parse("10.0.1.1")}};
  }

  // Records the names of the threads started, and fails the start whose
  // number is `fail_at` (counted from 1).
  model::Spawner recording_spawn(int fail_at = 0) {
    return [this, fail_at](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
      std::lock_guard lock(mutex_);
      if (++spawned_ == fail_at) return std::unexpected(std::string("Resource temporarily unavailable"));
      names_.push_back(name);
      return model::spawn_named(std::move(name), std::move(body));
    };
  }

  std::vector<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

  static std::vector<std::string> ids(const std::string& payload) {
    std::vector<std::string> out;
    for (const auto& d : nlohmann::json::parse(payload)) out.push_back(d.at("id").get<std::string>());
    return out;
  }

  static model::DeviceInfo dev(std::string url, std::string nic, std::string mac) {
    model::DeviceInfo d;
    d.id = url;
    d.url = std::move(url);
    d.name = d.id;
    d.nic = std::move(nic);
    d.mac = std::move(mac);
    return d;
  }

  std::string home_;
  std::optional<std::string> old_home_;
  std::mutex mutex_;
  int spawned_ = 0;
  std::vector<std::string> names_;
};

TEST_F(DeviceStateTest, NewWritesTheDefaultFilterAndStartsNothing) {
  model::log::CaptureSink log;
  auto state = DeviceState::create(recording_spawn(), two_nics);
  EXPECT_TRUE(fs::exists(config::mac_filter_path()));
  EXPECT_TRUE(log.has(model::log::Level::info, "MAC filter: 2 group(s) (empty = show all)"));
  EXPECT_FALSE(model::is_running(state->running_flag()));
  ASSERT_NE(state->running_flag(), nullptr);
  EXPECT_EQ(state->filter()->size(), 2u);
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(state->store()->all().empty());
  state->stop();  // stopping a state that never ran does nothing
}

TEST_F(DeviceStateTest, PollThreadsBrowseHttpsThenHttpAndStopJoinsQuickly) {
  std::mutex calls_mutex;
  std::vector<std::pair<std::string, std::string>> calls;
  device::discovery::set_service_lister([&](const std::string& iface, const std::string& type) {
    std::lock_guard lock(calls_mutex);
    calls.emplace_back(iface, type);
    return std::vector<BrowsedService>{};
  });
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  auto state = DeviceState::create(recording_spawn(), two_nics);
  ASSERT_TRUE(state->start(shared_app, {}).has_value());
  EXPECT_EQ(names(), (std::vector<std::string>{"dev-libdante:eth0", "dev-libdante:eth1"}));
  EXPECT_TRUE(model::is_running(state->running_flag()));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(log.has(model::log::Level::info, "Web-UI discovery via libdante on eth0 (10.0.0.1)"));
  EXPECT_TRUE(log.has(model::log::Level::info, "Web-UI discovery via libdante on eth1 (10.0.1.1)"));
  {
    std::lock_guard lock(calls_mutex);
    std::vector<std::pair<std::string, std::string>> eth0;
    for (const auto& c : calls)
      if (c.first == "10.0.0.1") eth0.push_back(c);
    ASSERT_GE(eth0.size(), 2u);
    EXPECT_EQ(eth0[0].second, "_https._tcp.local.");
    EXPECT_EQ(eth0[1].second, "_http._tcp.local.");
  }

  const auto flag = state->running_flag();
  const auto before = std::chrono::steady_clock::now();
  state->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(model::is_running(flag)) << "stop clears the flag that hand-overs take";
  for (const auto& n : model::live_thread_names()) EXPECT_NE(n.rfind("dev-libdante:", 0), 0u) << n;
  state->stop();
  // Only the named interface is started.
  ASSERT_TRUE(state->start(shared_app, {"eth1"}).has_value());
  EXPECT_EQ(names().back(), "dev-libdante:eth1");
  EXPECT_EQ(names().size(), 3u);
  state->stop();
  EXPECT_TRUE(app.payloads("devices").empty()) << "nothing changed, nothing sent";
}

TEST_F(DeviceStateTest, RestartPurgesWithOneEventAndListAfterStopKeepsTheTable) {
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  auto state = DeviceState::create(recording_spawn(), two_nics);
  auto& store = *state->store();
  store.upsert(dev("http://10.0.0.10", "eth0", "02:5A:7C:00:00:10"), false);  // in the default filter
  store.upsert(dev("http://10.0.0.11", "eth0", "0A:BB:CC:00:00:11"), false);  // outside it
  store.upsert(dev("http://10.0.0.12", "eth0", "0A:BB:CC:00:00:12"), true);   // outside, own
  store.upsert(dev("http://10.0.0.13", "eth0", ""), false);                   // no MAC
  store.upsert(dev("http://10.0.1.14", "eth1", "02:5A:7C:00:00:14"), true);   // other interface

  ASSERT_TRUE(state->start(shared_app, {"eth0"}).has_value());
  auto events = app.payloads("devices");
  ASSERT_EQ(events.size(), 1u) << "interface and filter purge give one event";
  EXPECT_EQ(ids(events[0]), (std::vector<std::string>{"http://10.0.0.10", "http://10.0.0.12"}));
  state->stop();
  EXPECT_EQ(state->store()->size(), 2u) << "list_devices after stop gives the last table";

  // A stricter filter at the next start removes the device it no longer covers.
  write_filter("# Studio\n02:5A:7C:00:00:99\n");
  ASSERT_TRUE(state->start(shared_app, {"eth0"}).has_value());
  events = app.payloads("devices");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(ids(events[1]), std::vector<std::string>{"http://10.0.0.12"});
  EXPECT_EQ(state->filter()->size(), 1u);

  // An only-comments filter does not purge; nothing removed, nothing sent.
  store.upsert(dev("http://10.0.0.15", "eth0", "0A:BB:CC:00:00:15"), false);
  write_filter("# every device\n");
  ASSERT_TRUE(state->start(shared_app, {"eth0"}).has_value());
  EXPECT_EQ(app.payloads("devices").size(), 2u);
  EXPECT_EQ(state->store()->size(), 2u);
  state->stop();
}

TEST_F(DeviceStateTest, FailedSpawnJoinsWhatStartedAndLeavesDiscoveryOff) {
  const auto app = std::make_shared<model::RecordingApp>();
  auto state = DeviceState::create(recording_spawn(/*fail_at=*/3), two_nics);
  ASSERT_TRUE(state->start(app, {}).has_value());  // spawns 1 and 2
  const auto first_flag = state->running_flag();
  const auto result = state->start(app, {});  // spawn 3 fails, 4 never comes
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Resource temporarily unavailable");
  EXPECT_EQ(state->running_flag(), first_flag) << "running keeps the previous, cleared flag";
  EXPECT_FALSE(model::is_running(state->running_flag()));
  for (const auto& n : model::live_thread_names()) EXPECT_NE(n.rfind("dev-libdante:", 0), 0u) << n;
  state->stop();
}

// Browsed devices stay while their service is listed; others leave 120 s
// after their last sighting. The fake browse side moves the clock, so each
// turn sees a minute pass.
TEST_F(DeviceStateTest, ListedServicesStayWhileOthersAgeOut) {
  write_filter("# every device\n");  // no MAC purge of the MAC-less entries below
  model::TestClock clock;
  std::atomic<int> turns{0};
  device::discovery::set_service_lister([&](const std::string&, const std::string& type) {
    if (type == "_https._tcp.local.") {
      clock.advance(61s);
      ++turns;
      return std::vector<BrowsedService>{{"Desk._https._tcp.local.", "127.0.0.20", 443, ""}};
    }
    return std::vector<BrowsedService>{{"Desk._http._tcp.local.", "127.0.0.20", 8080, std::string("a=b\0", 4)}};
  });
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  auto state = DeviceState::create(recording_spawn(), [] {
    return std::vector<net::IfacePair>{{"eth0", *net::Ipv4::parse("10.0.0.1")}};
  });
  // Loopback addresses: should an entry go missing, no admission job
  // reaches beyond this machine.
  state->store()->upsert(dev("https://127.0.0.20", "eth0", ""), false);
  state->store()->upsert(dev("http://127.0.0.20:8080", "eth0", ""), false);
  state->store()->upsert(dev("http://127.0.0.30", "eth0", ""), true);  // a handed-over sender
  ASSERT_TRUE(state->start(shared_app, {}).has_value());
  const auto payload = app.wait_for(
      "devices", [](const std::string&) { return true; }, 10s);
  ASSERT_FALSE(payload.empty());
  EXPECT_EQ(ids(payload), (std::vector<std::string>{"http://127.0.0.20:8080", "https://127.0.0.20"}));
  while (turns < 5) std::this_thread::sleep_for(50ms);
  state->stop();
  EXPECT_EQ(app.payloads("devices").size(), 1u);
  EXPECT_EQ(state->store()->size(), 2u);
}

}  // namespace
