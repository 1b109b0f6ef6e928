// Throttled warnings: one line per interval with the count of the ones held
// back, time moved by hand.
#include "model/log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using model::log::Level;

constexpr std::string_view TARGET = "sonavel_survane_lib::test";

TEST(Throttle, WritesOncePerIntervalAndCountsTheOnesHeldBack) {
  struct Step {
    std::chrono::milliseconds at;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Step> steps = {
      {0ms, 0},         // the first one is written
      {1ms, {}},        // held back (1)
      {5000ms, {}},     // held back (2)
      {9999ms, {}},     // just inside the interval (3)
      {10000ms, 3},     // the interval is over: written, with the three
      {10001ms, {}},    // the interval runs from the last one written
      {19999ms, {}},    //
      {20000ms, 2},     //
      {60000ms, 0},     // after a quiet spell: nothing was held back
      {60000ms, {}},    // two at the same instant
  };
  model::log::Throttle t(10s);
  const auto t0 = model::Instant{} + 1000s;
  for (const auto& s : steps) EXPECT_EQ(t.pass(t0 + s.at), s.expected) << "at " << s.at.count() << " ms";
}

TEST(Throttle, SuppressedCountIsAppendedOnlyWhenSomeWereHeldBack) {
  EXPECT_EQ(model::log::with_suppressed("table full", 0), "table full");
  EXPECT_EQ(model::log::with_suppressed("table full", 96035), "table full (96035 more suppressed)");
}

TEST(Throttle, FloodOfWarningsBecomesOneLinePerInterval) {
  model::log::CaptureSink sink;
  model::log::Throttle t;
  const auto t0 = model::Instant{} + 1000s;
  // 1000 a second for 25 s: lines at 0, 10 and 20 s.
  for (int ms = 0; ms < 25000; ++ms)
    model::log::warn_throttled(t, t0 + std::chrono::milliseconds(ms), TARGET, "dropping {}", ms);
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].text, "dropping 0");
  EXPECT_EQ(records[1].text, "dropping 10000 (9999 more suppressed)");
  EXPECT_EQ(records[2].text, "dropping 20000 (9999 more suppressed)");
  EXPECT_EQ(records[2].level, Level::warn);
  EXPECT_EQ(records[2].target, TARGET);
}

TEST(Throttle, CallSitesWithoutAnObjectShareOneThrottlePerMessage) {
  model::TestClock clock;
  model::log::CaptureSink sink;
  for (int i = 0; i < 5; ++i) {
    model::log::warn_throttled(TARGET, "site A {}", i);
    model::log::warn_throttled(TARGET, "site B {}", i);
  }
  clock.advance(model::log::WARN_INTERVAL);
  model::log::warn_throttled(TARGET, "site A {}", 5);
  std::vector<std::string> texts;
  for (const auto& r : sink.records()) texts.push_back(r.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"site A 0", "site B 0", "site A 5 (4 more suppressed)"}));
}

TEST(Throttle, NothingIsCountedWhileNoSinkTakesWarnings) {
  model::log::Throttle t;
  const auto t0 = model::Instant{} + 1000s;
  for (int i = 0; i < 100; ++i) model::log::warn_throttled(t, t0, TARGET, "unheard {}", i);
  model::log::CaptureSink sink;
  model::log::warn_throttled(t, t0 + 1s, TARGET, "heard");
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].text, "heard");
}

}  // namespace
