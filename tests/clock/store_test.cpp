// The clock table: insert and refresh, the 12-second ageing, the removal of
// deselected interfaces, the order of the list and the "clocks" payload.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "clock/discovery.h"
#include "model/app.h"
#include "model/log.h"

namespace discovery = survane::clock::discovery;
using namespace std::chrono_literals;

namespace {

// Sets just these three fields; the rest stay as the default constructor leaves them.
model::ClockInfo clock(std::string id, std::string nic, std::string name = "x") {
  model::ClockInfo c;
  c.id = std::move(id);
  c.nic = std::move(nic);
  c.name = std::move(name);
  return c;
}

// Keeps the order of all(), so one comparison checks both which clocks are there and how they are
// sorted.
std::vector<std::string> ids(const discovery::Store& s) {
  std::vector<std::string> out;
  for (const auto& c : s.all()) out.push_back(c.id);
  return out;
}

}  // namespace

TEST(Store, UpsertTellsNewFromRefreshAndReplacesTheRecord) {
  discovery::Store s;
  // upsert and prune take the time as an argument, so twelve seconds pass here without any
  // waiting.
  const auto t0 = model::Instant{} + 1000s;
  EXPECT_TRUE(s.upsert(clock("a", "en0", "first"), t0));
  // The result means "new id", not "record changed": the name differs here and the answer is still
  // false.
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
  // The 100 ms between the two give different ages at one prune: at t0 + 12 s "old" is 12.0 s old
  // and goes, "young" is 11.9 s old and stays.
  s.upsert(clock("young", "en0"), t0 + 100ms);
  EXPECT_FALSE(s.prune(t0 + 11900ms));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"old", "young"}));
  // The limit itself counts as too old: exactly 12 s is removed.
  EXPECT_TRUE(s.prune(t0 + 12s));
  EXPECT_EQ(ids(s), (std::vector<std::string>{"young"}));
  // A refresh restarts the clock's twelve seconds.
  s.upsert(clock("young", "en0"), t0 + 12s);
  // 11 s after the refresh. Counted from the first insert the age would be 22.9 s and the clock
  // gone.
  EXPECT_FALSE(s.prune(t0 + 23s));
  EXPECT_TRUE(s.prune(t0 + 24s));
  EXPECT_TRUE(s.all().empty());
  // prune tells whether it removed something, so an empty table gives false.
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
  // An empty selection removes the clocks bound to an interface, but not the one whose nic is
  // empty.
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
  // An empty table is sent too, as "[]", not skipped.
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
  // Counts the keys, so a field added to or dropped from the payload shows up here.
  EXPECT_EQ(list[0].size(), 8u);
}

TEST(Store, CapKeepsTheFirstClocksAndStillRefreshesThem) {
  discovery::Store s;
  model::log::CaptureSink log;
  const auto t0 = model::Instant{} + 1000s;
  for (std::size_t i = 0; i < discovery::Store::CAP; ++i)
    ASSERT_TRUE(s.upsert(clock(fmt::format("ptpv2:{:04}", i), "en0"), t0));
  // A flood of invented ids: none enters, each is refused.
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(s.upsert(clock(fmt::format("ptpv2:flood{}", i), "en0"), t0 + 1s));
  EXPECT_EQ(s.all().size(), discovery::Store::CAP);
  // The clocks already known are still refreshed and so do not age out.
  EXPECT_FALSE(s.upsert(clock("ptpv2:0000", "en0", "renamed"), t0 + 11s));
  // 12 s after the fill, 1023 clocks have reached the limit; the refreshed one is 1 s old and
  // stays alone.
  EXPECT_TRUE(s.prune(t0 + 12s));
  const auto left = s.all();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "renamed");
  // Room again: a new clock is taken.
  EXPECT_TRUE(s.upsert(clock("ptpv2:late", "en0"), t0 + 12s));
  // One line for the flood, not one per refused id.
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].level, model::log::Level::warn);
  EXPECT_EQ(log.records()[0].text,
            "clock::Store: dropping new clock ptpv2:flood0 \u2014 at cap of 1024 (flapping/flooding source?)");
}

TEST(Store, CapWarningComesBackAfterTheIntervalWithTheCount) {
  discovery::Store s;
  model::log::CaptureSink log;
  const auto t0 = model::Instant{} + 1000s;
  for (std::size_t i = 0; i < discovery::Store::CAP; ++i) s.upsert(clock(fmt::format("c{}", i), "en0"), t0);
  // Eleven refusals, one a second: 0 s is logged, 1 s to 9 s are held back and counted, 10 s is
  // logged with that count of 9. No prune runs, so the table stays full throughout.
  for (int ms = 0; ms <= 10000; ms += 1000) s.upsert(clock(fmt::format("new{}", ms), "en0"), t0 + std::chrono::milliseconds(ms));
  std::vector<std::string> texts;
  for (const auto& r : log.records()) texts.push_back(r.text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("new0 "), std::string::npos);
  EXPECT_NE(texts[1].find("new10000 "), std::string::npos);
  EXPECT_NE(texts[1].find("(9 more suppressed)"), std::string::npos);
}
