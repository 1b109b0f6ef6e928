// The clock table: insert and refresh, the 12-second ageing, the removal of
// deselected interfaces, the order of the list and the "clocks" payload.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "clock/discovery.h"
#include "model/app.h"

namespace discovery = survane::clock::discovery;
using namespace std::chrono_literals;

namespace {

model::ClockInfo clock(std::string id, std::string nic, std::string name = "x") {
  model::ClockInfo c;
  c.id = std::move(id);
  c.nic = std::move(nic);
  c.name = std::move(name);
  return c;
}

std::vector<std::string> ids(const discovery::Store& s) {
  std::vector<std::string> out;
  for (const auto& c : s.all()) out.push_back(c.id);
  return out;
}

}  // namespace

TEST(Store, UpsertTellsNewFromRefreshAndReplacesTheRecord) {
  discovery::Store s;
  const auto t0 = model::Instant{} + 1000s;
  EXPECT_TRUE(s.upsert(clock("a", "en0", "first"), t0));
  EXPECT_FALSE(s.upsert(clock("a", "en0", "second"), t0 + 1s));
  EXPECT_TRUE(s.upsert(clock("b", "en0"), t0));
  const auto all = s.all();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "second");
}

TEST(Store, AgeingRemovesClocksSilentForTwelveSeconds) {
  discovery::Store s;
  const auto t0 = model::Instant{} + 1000s;
  s.upsert(clock("old", "en0"), t0);
  s.upsert(clock("young", "en0"), t0 + 100ms);
  EXPECT_FALSE(s.prune(t0 + 11900ms));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"old", "young"}));
  EXPECT_TRUE(s.prune(t0 + 12s));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"young"}));
  // A refresh restarts the clock's twelve seconds.
  s.upsert(clock("young", "en0"), t0 + 12s);
  EXPECT_FALSE(s.prune(t0 + 23s));
  EXPECT_TRUE(s.prune(t0 + 24s));
  EXPECT_TRUE(s.all().empty());
  EXPECT_FALSE(s.prune(t0 + 100s));
}

TEST(Store, RetainNicsKeepsSelectedAndUnboundClocks) {
  discovery::Store s;
  const auto t0 = model::Instant{} + 1000s;
  s.upsert(clock("a:en0", "en0"), t0);
  s.upsert(clock("b:en1", "en1"), t0);
  s.upsert(clock("c:none", ""), t0);
  EXPECT_FALSE(s.retain_nics({"en0", "en1"}));
  EXPECT_TRUE(s.retain_nics({"en0", "en7"}));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"a:en0", "c:none"}));
  EXPECT_TRUE(s.retain_nics({}));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"c:none"}));
}

TEST(Store, AllSortsByIdInByteOrder) {
  discovery::Store s;
  const auto t0 = model::Instant{} + 1000s;
  for (const char* id : {"ptpv2:B", "livewire:10.0.0.2:en0", "ptpv2:A\xC3\xA9", "ptpv2:A", "ptpv2:AZ",
                         "livewire:10.0.0.10:en0", "ptpv1:X"})
    s.upsert(clock(id, "en0"), t0);
  EXPECT_EQ(ids(s), (std::vector<std::string>{"livewire:10.0.0.10:en0", "livewire:10.0.0.2:en0", "ptpv1:X", "ptpv2:A",
                                              "ptpv2:AZ", "ptpv2:A\xC3\xA9", "ptpv2:B"}));
}

TEST(Store, PushSendsTheWholeTableAsClocks) {
  discovery::Store s;
  model::RecordingApp app;
  discovery::push_clocks(app, s);
  s.upsert(clock("b", "en0"), model::Instant{});
  s.upsert(clock("a", "en1"), model::Instant{});
  discovery::push_clocks(app, s);
  const auto payloads = app.payloads("clocks");
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(payloads[0], "[]");
  const auto list = nlohmann::json::parse(payloads[1]);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[0]["nic"], "en1");
  EXPECT_EQ(list[1]["id"], "b");
  EXPECT_EQ(list[0].size(), 8u);
}
