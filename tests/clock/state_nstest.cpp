// Clock discovery end to end inside the namespace test bed, with datagrams
// built from the PTP and Livewire layouts and sent from the peer side: the
// named listener threads per interface, "clocks" only when a clock appears
// or leaves, restarts with another interface list, ageing, and the failure
// paths of start and of the listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "clock/discovery.h"
#include "clock/frames.h"
#include "clock/peer_sender.h"
#include "model/app.h"
#include "model/log.h"
#include "model/thread.h"
#include "model/time.h"
#include "net/fd.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace discovery = survane::clock::discovery;
using namespace std::chrono_literals;
using clocktest::Datagram;

namespace {

constexpr const char* PTP_GROUP = "224.0.1.129";
constexpr const char* LW_GROUP = "239.192.255.2";
const survane::clock::ptp::Uuid V1_UUID{0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};

std::set<std::string> clock_threads() {
  std::set<std::string> out;
  for (const auto& n : model::live_thread_names())
    if (n.starts_with("ptp-udp:") || n.starts_with("lw-clock:")) out.insert(n);
  return out;
}

std::set<std::string> ids_of(const std::string& payload) {
  std::set<std::string> out;
  for (const auto& c : nlohmann::json::parse(payload)) out.insert(c["id"].get<std::string>());
  return out;
}

std::set<std::string> ids_of(const discovery::Store& store) {
  std::set<std::string> out;
  for (const auto& c : store.all()) out.insert(c.id);
  return out;
}

using testbed::eventually;

// A started thread enters the list of live names once it runs; a joined
// one has left it.
bool threads_become(const std::set<std::string>& want) {
  return eventually([&] { return clock_threads() == want; }, 2s);
}

std::string row(const model::ClockInfo& c, const std::string& label) {
  for (const auto& [l, v] : c.detail)
    if (l == label) return v;
  return "";
}

}  // namespace

TEST(ClockState, ThreeNamedListenersPerSelectedInterface) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  discovery::ClockState state;

  ASSERT_TRUE(state.start(shared_app, {}).has_value());
  EXPECT_TRUE(threads_become({"ptp-udp:320:dut0", "ptp-udp:319:dut0", "lw-clock:dut0", "ptp-udp:320:dut1",
                              "ptp-udp:319:dut1", "lw-clock:dut1"}));
  EXPECT_TRUE(eventually(
      [&] {
        return log.has(model::log::Level::info, "PTP discovery on 224.0.1.129:320 via dut0 (10.77.0.1)") &&
               log.has(model::log::Level::info, "PTP discovery on 224.0.1.129:319 via dut1 (10.77.1.1)") &&
               log.has(model::log::Level::info, "Livewire clock discovery on 239.192.255.2:7000 via dut1 (10.77.1.1)");
      },
      3s));

  // A name that is no usable interface starts nothing.
  ASSERT_TRUE(state.start(shared_app, {"wlan9", "dut1"}).has_value());
  EXPECT_TRUE(threads_become({"ptp-udp:320:dut1", "ptp-udp:319:dut1", "lw-clock:dut1"}));
  ASSERT_TRUE(state.start(shared_app, {"wlan9"}).has_value());
  EXPECT_TRUE(clock_threads().empty());

  ASSERT_TRUE(state.start(shared_app, {"dut0"}).has_value());
  state.stop();
  EXPECT_TRUE(clock_threads().empty());
  state.stop();
  EXPECT_TRUE(app.payloads("clocks").empty());
}

TEST(ClockState, ClocksAppearOnceEachAndRestartKeepsTheSelectedInterface) {
  SURVANE_BED_LINKS(bed, 2);
  const std::string p0 = bed->link(0).peer_addr, p1 = bed->link(1).peer_addr;
  clocktest::AnnounceFields gm{.priority1 = 100};
  auto datagrams = [&](const clocktest::AnnounceFields& f) {
    return std::vector<Datagram>{
        {clocktest::announce(f), p0, PTP_GROUP, 320},
        {clocktest::announce(f), p1, PTP_GROUP, 320},
        // One version 1 master heard on both PTP ports of one interface.
        {clocktest::v1_message(0, "_DFLT", V1_UUID), p0, PTP_GROUP, 319},
        {clocktest::v1_message(0x02, "_DFLT", V1_UUID), p0, PTP_GROUP, 320},
        {clocktest::lw_clock(3, 0x0001, {0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD}), p0, LW_GROUP, 7000},
        // Not a clock: a version 2 Sync.
        {clocktest::announce({.messageType = 0, .length = 44}), p1, PTP_GROUP, 319},
    };
  };
  clocktest::PeerSender sender(*bed);
  sender.set(datagrams(gm));
  sender.start();

  bed->enter_dut();
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  discovery::ClockState state;
  ASSERT_TRUE(state.start(shared_app, {}).has_value());
  const std::set<std::string> all = {"livewire:10.77.0.2:dut0", "ptpv1:001DC10A0B0C:_DFLT:dut0",
                                     "ptpv2:001122FFFE334455:0:dut0", "ptpv2:001122FFFE334455:0:dut1"};
  const std::string full = app.wait_for(
      "clocks", [&](const std::string& p) { return ids_of(p) == all; }, 5s);
  ASSERT_FALSE(full.empty()) << "last clocks: " << app.payloads("clocks").back();
  // Appearances close together are published paced: at most one event
  // per clock, and after the full table at most a paced repeat of it. Let
  // every listener hear each sender a few more times: refreshes are
  // silent.
  const auto silent_since = [&app, &all](std::size_t from) {
    const auto p = app.payloads("clocks");
    for (std::size_t i = from; i < p.size(); ++i)
      if (ids_of(p[i]) != all) return false;
    return true;
  };
  std::this_thread::sleep_for(600ms);
  const std::size_t appeared = app.payloads("clocks").size();
  EXPECT_LE(appeared, all.size());
  EXPECT_TRUE(silent_since(appeared - 1));

  // New announced values replace the record without an event.
  gm.priority1 = 50;
  sender.set(datagrams(gm));
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& c : state.store()->all())
          if (c.id == "ptpv2:001122FFFE334455:0:dut1") return row(c, "Priority1") == "50";
        return false;
      },
      3s));
  EXPECT_EQ(app.payloads("clocks").size(), appeared);
  EXPECT_TRUE(silent_since(appeared - 1));

  // Restart on dut0 alone: dut1's clock goes, with one event.
  app.clear();
  ASSERT_TRUE(state.start(shared_app, {"dut0"}).has_value());
  const std::set<std::string> dut0 = {"livewire:10.77.0.2:dut0", "ptpv1:001DC10A0B0C:_DFLT:dut0",
                                      "ptpv2:001122FFFE334455:0:dut0"};
  auto payloads = app.payloads("clocks");
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(ids_of(payloads[0]), dut0);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(app.payloads("clocks").size(), 1u);
  EXPECT_EQ(ids_of(*state.store()), dut0);

  // Same list again: nothing removed, no event.
  ASSERT_TRUE(state.start(shared_app, {"dut0"}).has_value());
  EXPECT_EQ(app.payloads("clocks").size(), 1u);

  // Stopped discovery keeps its last table.
  state.stop();
  sender.stop();
  EXPECT_EQ(ids_of(*state.store()), dut0);
}

TEST(ClockState, SilentClockLeavesAfterTwelveSeconds) {
  SURVANE_BED(bed);
  clocktest::PeerSender sender(*bed);
  sender.set({{clocktest::lw_clock(1, 2, {1, 2, 3, 4, 5, 6}), bed->link().peer_addr, LW_GROUP, 7000}});
  sender.start();
  bed->enter_dut();
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  discovery::ClockState state;
  ASSERT_TRUE(state.start(shared_app, {}).has_value());
  ASSERT_FALSE(app.wait_for(
                      "clocks", [](const std::string& p) { return p != "[]"; }, 5s)
                   .empty());
  sender.stop();

  model::TestClock moved;
  moved.advance(9s);
  std::this_thread::sleep_for(800ms);  // at least one ageing pass of every listener
  EXPECT_EQ(ids_of(*state.store()), (std::set<std::string>{"livewire:10.77.0.2:dut0"}));
  EXPECT_EQ(app.payloads("clocks").size(), 1u);

  moved.advance(3s);
  EXPECT_FALSE(app.wait_for(
                      "clocks", [](const std::string& p) { return p == "[]"; }, 3s)
                   .empty());
  EXPECT_TRUE(state.store()->all().empty());
  // Every listener ages the one table, but only the pass that removed the
  // clock reports it.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(app.payloads("clocks").size(), 2u);
  state.stop();
}

TEST(ClockState, FailedSpawnStopsWhatThisStartStarted) {
  SURVANE_BED(bed);
  bed->enter_dut();
  std::atomic<int> calls{0};
  std::vector<std::string> asked;
  discovery::ClockState state(
      [&](std::string name, std::function<void()> body) -> std::expected<std::thread, std::string> {
        asked.push_back(name);
        if (++calls == 3) return std::unexpected(std::string("Resource temporarily unavailable"));
        return model::spawn_named(std::move(name), std::move(body));
      });
  const auto app = std::make_shared<model::RecordingApp>();
  const auto r = state.start(app, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Resource temporarily unavailable");
  EXPECT_EQ(asked, (std::vector<std::string>{"ptp-udp:320:dut0", "ptp-udp:319:dut0", "lw-clock:dut0"}));
  EXPECT_TRUE(clock_threads().empty());
  state.stop();  // nothing recorded: nothing to do
  // The next start succeeds and runs the full set.
  ASSERT_TRUE(state.start(app, {}).has_value());
  EXPECT_TRUE(threads_become({"ptp-udp:320:dut0", "ptp-udp:319:dut0", "lw-clock:dut0"}));
  state.stop();
}

TEST(ClockState, ListenerRetriesUntilItsInterfaceCanJoin) {
  SURVANE_BED(bed);
  bed->enter_dut();
  model::log::CaptureSink log;
  model::RecordingApp app;
  auto store = std::make_shared<discovery::Store>();
  auto running = model::make_running_flag(true);
  // 10.77.0.9 is on no interface yet, so the group cannot be joined on it.
  const auto addr = *net::Ipv4::parse("10.77.0.9");
  std::thread t([&] {
    discovery::listen_loop("PTP", *net::Ipv4::parse(PTP_GROUP), 320, addr, "late0", &discovery::ptp_packet, store,
                           running, app);
  });
  EXPECT_TRUE(eventually(
      [&] {
        return log.has(model::log::Level::warn,
                       "PTP on 224.0.1.129:320 via late0 failed (No such device (os error 19)); retry in 3s");
      },
      2s));
  ASSERT_TRUE(bed->ip_dut({"addr", "add", "10.77.0.9/24", "dev", "dut0"}));
  EXPECT_TRUE(eventually(
      [&] { return log.has(model::log::Level::info, "PTP discovery on 224.0.1.129:320 via late0 (10.77.0.9)"); }, 5s));
  for (const auto& r : log.records()) EXPECT_EQ(r.target, "sonavel_survane_lib::clock::discovery");
  running->store(false);
  t.join();
}

// A listener refused its port (here another program holds it without
// address reuse; without cap_net_bind_service it is "Permission denied")
// is listed in "clocks:errors" while it retries, and leaves the list once
// its socket opens; a stop leaves the list empty.
TEST(ClockState, RefusedListenersAreListedUntilTheirSocketsOpen) {
  SURVANE_BED(bed);
  bed->enter_dut();
  model::log::CaptureSink log;
  const auto shared_app = std::make_shared<model::RecordingApp>();
  auto& app = *shared_app;
  auto hold = [](std::uint16_t port) {
    net::Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  };
  net::Fd general = hold(320), event = hold(319);
  auto last = [&] {
    const auto all = app.payloads("clocks:errors");
    return all.empty() ? nlohmann::json() : nlohmann::json::parse(all.back());
  };

  discovery::ClockState state;
  ASSERT_TRUE(state.start(shared_app, {"dut0"}).has_value());
  ASSERT_TRUE(eventually([&] { return last().size() == 2; }, 15s)) << last().dump();
  const auto refused = last();
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(refused[i]["label"], "PTP");
    EXPECT_EQ(refused[i]["group"], "224.0.1.129");
    EXPECT_EQ(refused[i]["port"], i == 0 ? 319 : 320);  // by interface, then port
    EXPECT_EQ(refused[i]["nic"], "dut0");
    EXPECT_EQ(refused[i]["error"], "Address already in use (os error 98)") << refused[i].dump();
  }
  // Each retry fails the same way: nothing new to say.
  const std::size_t said = app.payloads("clocks:errors").size();
  auto failures = [&](std::uint16_t port) {
    const std::string text = "PTP on 224.0.1.129:" + std::to_string(port) + " via dut0 failed (";
    const auto records = log.records();
    return std::count_if(records.begin(), records.end(), [&](const auto& r) { return r.text.starts_with(text); });
  };
  ASSERT_TRUE(eventually([&] { return failures(319) >= 2 && failures(320) >= 2; }, 15s));
  EXPECT_EQ(app.payloads("clocks:errors").size(), said);

  // The port is free: the retry opens it and the listener leaves the list.
  general.reset();
  ASSERT_TRUE(eventually([&] { return last().size() == 1; }, 15s)) << last().dump();
  EXPECT_EQ(last()[0]["port"], 319);
  EXPECT_EQ(state.listener_errors()->all().size(), 1u);

  state.stop();
  EXPECT_EQ(last(), nlohmann::json::array());
  EXPECT_TRUE(state.listener_errors()->all().empty());
}
