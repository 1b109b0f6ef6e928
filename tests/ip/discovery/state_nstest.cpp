// The discovery state in the namespace test bed (two links, so interfaces
// dut0 and dut1): the four threads per interface with their names and
// order, the interface purge, stop bounds, and a start whose spawn fails.
#include "ip/discovery/state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ip/discovery/publish.h"
#include "support/netns.h"

namespace disc = ip::discovery;
using namespace std::chrono_literals;

namespace {

// Only names with the "ip-" prefix count, so other threads of the process don't disturb the
// comparison. Sorting makes the result independent of the order in which threads are listed.
std::vector<std::string> ip_threads() {
  std::vector<std::string> out;
  for (const auto& n : model::live_thread_names())
    if (n.starts_with("ip-")) out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// The ip- threads once `n` of them run (a thread names itself as it starts).
std::vector<std::string> ip_threads_when(std::size_t n) {
  // Waits for about a second at most (200 times 5 ms). If the count isn't reached, the caller's
  // comparison fails with the names that were there, and the test does not hang.
  for (int i = 0; i < 200 && ip_threads().size() != n; ++i) std::this_thread::sleep_for(5ms);
  return ip_threads();
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Records the names in spawn order and fails the spawn numbered `fail_at`.
struct RecordingSpawn {
  // Shared with the spawner, which holds its own pointer. The test can therefore read and clear
  // the list after the spawner has been handed to IpState.
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  // Counts from 0, and -1 matches no size. It must be set before spawner() is called, because the
  // lambda copies the value.
  int fail_at = -1;

  model::Spawner spawner() {
    return [names = names, fail_at = fail_at](std::string name,
                                              std::function<void()> body) -> std::expected<std::thread, std::string> {
      // The size of the list is the number of the current spawn, so clearing the list restarts the
      // count. A failed spawn is not recorded, and the list then holds exactly the threads that
      // did start.
      if (static_cast<int>(names->size()) == fail_at)
        return std::unexpected(std::string("Resource temporarily unavailable"));
      names->push_back(name);
      return model::spawn_named(std::move(name), std::move(body));
    };
  }
};

// The purge looks at the nic, so the other fields keep their defaults.
model::StreamInfo on_nic(const std::string& id, const std::string& nic) {
  model::StreamInfo s;
  s.id = id;
  s.nic = nic;
  return s;
}

}  // namespace

// Runs one state through several starts: one interface, then all, then a selection that matches
// nothing. A start on a running state replaces its threads.
TEST(IpState, StartsFourNamedThreadsPerInterface) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  RecordingSpawn spawn;
  auto state = disc::IpState::create(spawn.spawner(), net::interfaces_named);
  auto app = std::make_shared<model::RecordingApp>();

  ASSERT_TRUE(state->start(app, {"dut0"}).has_value());
  const std::vector<std::string> one = {"ip-sap:dut0", "ip-dante:dut0", "ip-livewire-advd:dut0",
                                        "ip-livewire-lwrp:dut0"};
  EXPECT_EQ(*spawn.names, one);
  // Spawn order is checked on the recorded list above; here only the set of live threads matters,
  // hence the sorted copy.
  EXPECT_EQ(ip_threads_when(4), sorted(one));

  spawn.names->clear();
  // An empty selection means every interface, here dut0 and dut1.
  ASSERT_TRUE(state->start(app, {}).has_value());
  const std::vector<std::string> both = {"ip-sap:dut0",           "ip-dante:dut0",        "ip-livewire-advd:dut0",
                                         "ip-livewire-lwrp:dut0", "ip-sap:dut1",          "ip-dante:dut1",
                                         "ip-livewire-advd:dut1", "ip-livewire-lwrp:dut1"};
  EXPECT_EQ(*spawn.names, both) << "interfaces in system order, four threads each in order";
  // Exactly eight: threads left over from the first start would make twelve.
  EXPECT_EQ(ip_threads_when(8), sorted(both)) << "the first set was stopped and joined";

  const auto t0 = std::chrono::steady_clock::now();
  state->stop();
  // One bound for all eight threads together, not for each.
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_TRUE(ip_threads().empty());
  EXPECT_FALSE(state->running());
  state->stop();  // a second stop does nothing

  spawn.names->clear();
  // A selection that matches no interface is not an error and does not fall back to all
  // interfaces. The state counts as running without a single thread.
  ASSERT_TRUE(state->start(app, {"DUT0", "nothing"}).has_value()) << "names match byte for byte";
  EXPECT_TRUE(spawn.names->empty());
  EXPECT_TRUE(state->running());
  state->stop();
  bed->leave();
}

// The entries are put in before the first start, one per interface and one without a nic. The
// second start drops dut0 and with it aes67:a; aes67:c belongs to no interface and survives.
TEST(IpState, StartPurgesTheInterfacesNoLongerSelected) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  auto state = disc::IpState::create();
  auto app = std::make_shared<model::RecordingApp>();
  state->store()->upsert(on_nic("aes67:a", "dut0"));
  state->store()->upsert(on_nic("aes67:b", "dut1"));
  state->store()->upsert(on_nic("aes67:c", ""));
  ASSERT_TRUE(state->start(app, {"dut0", "dut1"}).has_value());
  EXPECT_TRUE(app->payloads(disc::EVENT_STREAMS).empty()) << "nothing purged, nothing published";
  ASSERT_TRUE(state->start(app, {"dut1"}).has_value());
  const auto streams = app->payloads(disc::EVENT_STREAMS);
  // Both starts together published once, so this payload comes from the second.
  ASSERT_EQ(streams.size(), 1u);
  std::vector<std::string> ids;
  for (const auto& s : nlohmann::json::parse(streams[0])) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"aes67:b", "aes67:c"}));
  EXPECT_EQ(app->payloads(disc::EVENT_DUPLICATES).size(), 1u);
  state->stop();
  EXPECT_EQ(state->store()->size(), 2u) << "stop keeps the table";
  bed->leave();
}

// The failure comes after dut0 has its four threads and dut1 its first. The start must undo all
// five and pass on the spawner's text unchanged.
TEST(IpState, FailedSpawnStopsWhatStartedAndReportsTheText) {
  SURVANE_BED_LINKS(bed, 2);
  bed->enter_dut();
  RecordingSpawn spawn;
  spawn.fail_at = 5;  // ip-dante:dut1
  auto state = disc::IpState::create(spawn.spawner(), net::interfaces_named);
  auto app = std::make_shared<model::RecordingApp>();
  const auto r = state->start(app, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Resource temporarily unavailable");
  EXPECT_EQ(spawn.names->size(), 5u);
  EXPECT_TRUE(ip_threads().empty()) << "the five started threads were joined";
  EXPECT_FALSE(state->running());
  bed->leave();
}

// No call to stop() here: the closing brace releases the state, and its threads must be gone by
// the next line.
TEST(IpState, DestructionStops) {
  SURVANE_BED(bed);
  bed->enter_dut();
  {
    auto state = disc::IpState::create();
    ASSERT_TRUE(state->start(std::make_shared<model::RecordingApp>(), {}).has_value());
    EXPECT_EQ(ip_threads_when(4).size(), 4u);
  }
  EXPECT_TRUE(ip_threads().empty());
  bed->leave();
}
