/*
 * Checks the wall clock against std::chrono::system_clock, and that a model::TestClock shifts both
 * the monotonic and the wall reading while it is in scope.
 */
#include "model/time.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(Time, WallMillisecondsSinceEpoch) {
  const auto ms = model::wall_ms();
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  EXPECT_LE(ms, static_cast<std::uint64_t>(now));
  EXPECT_GT(ms + 5000, static_cast<std::uint64_t>(now));
  EXPECT_GT(ms, 1'600'000'000'000ull) << "after 2020";
}

TEST(Time, TestClockMovesMonotonicAndWallTimeAndResets) {
  const auto mono0 = model::mono_now();
  const auto wall0 = model::wall_ms();
  {
    model::TestClock clock;
    clock.advance(300s);
    clock.advance(500ms);
    const auto moved = model::mono_now() - mono0;
    // 300 s plus 500 ms is 300500 ms, the least either clock may have moved; real time spent in
    // the block only adds to it.
    EXPECT_GE(moved, 300500ms);
    EXPECT_LT(moved, 310s);
    EXPECT_GE(model::wall_ms() - wall0, 300500u);
  }
  EXPECT_LT(model::mono_now() - mono0, 10s) << "offset gone with the clock";
  EXPECT_LT(model::wall_ms() - wall0, 10000u);
}

}  // namespace
