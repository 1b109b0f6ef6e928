// Rate limit and back-off by key on an injected monotonic instant.
#include "model/backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A fixed base instant: every call gets its time as an offset from here, so no test sleeps or
// reads a clock.
const model::Instant T0 = model::Instant{} + 1000s;

enum class Op { try_start, note, waiting, reset };

// One call on the limiter. A note or reset has no result to compare, so its want is not looked at.
struct Step {
  Op op;
  const char* key;
  std::chrono::milliseconds at;        // after T0
  std::chrono::milliseconds interval;  // ignored by reset
  bool want;                           // result of try_start and waiting
};

}  // namespace

TEST(RateLimit, StartsAtMostOncePerIntervalAndBacksOffAfterAFailure) {
  // The interval's end is exclusive: a start at 0 with 5000 ms is refused at 4999 and allowed at
  // 5000, which stamps the key again, so 9999 is refused. If the refusal at 59000 had moved the
  // stamp, the start at 60000 would fail. The interval of the current call counts: a key started
  // with 5000 ms is still refused at 5000 when asked with 60000.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases = {
      {"a key starts, then waits for the whole interval",
       {{Op::try_start, "a", 0ms, 5000ms, true},
        {Op::try_start, "a", 4999ms, 5000ms, false},
        {Op::try_start, "a", 5000ms, 5000ms, true},
        {Op::try_start, "a", 9999ms, 5000ms, false}}},
      {"a refused start changes nothing",
       {{Op::try_start, "a", 0ms, 60000ms, true},
        {Op::try_start, "a", 59000ms, 60000ms, false},
        {Op::try_start, "a", 60000ms, 60000ms, true}}},
      {"keys are independent", {{Op::try_start, "a", 0ms, 5000ms, true}, {Op::try_start, "b", 1ms, 5000ms, true}}},
      {"the interval is the caller's: short while unresolved, long after",
       {{Op::try_start, "a", 0ms, 5000ms, true},
        {Op::try_start, "a", 5000ms, 60000ms, false},
        {Op::try_start, "a", 60000ms, 60000ms, true}}},
      {"a noted failure holds the key back; a reset frees it at once",
       {{Op::waiting, "a", 0ms, 30000ms, false},
        {Op::note, "a", 0ms, 30000ms, false},
        {Op::waiting, "a", 29999ms, 30000ms, true},
        {Op::waiting, "a", 30000ms, 30000ms, false},
        {Op::note, "a", 30000ms, 30000ms, false},
        {Op::reset, "a", 30001ms, 0ms, false},
        {Op::waiting, "a", 30001ms, 30000ms, false}}},
      {"a stamp later than now still holds",
       {{Op::note, "a", 10000ms, 5000ms, false}, {Op::waiting, "a", 0ms, 5000ms, true}}},
  };
  for (const auto& [what, steps] : cases) {
    // A new table for each case, since the cases reuse key "a"; within a case the steps share it
    // and must run in order.
    model::RateLimit<std::string> limit;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const auto& s = steps[i];
      const auto now = T0 + s.at;
      switch (s.op) {
        case Op::try_start: EXPECT_EQ(limit.try_start(s.key, now, s.interval), s.want) << what << " #" << i; break;
        case Op::waiting: EXPECT_EQ(limit.waiting(s.key, now, s.interval), s.want) << what << " #" << i; break;
        case Op::note: limit.note(s.key, now, s.interval); break;
        case Op::reset: limit.reset(s.key); break;
      }
    }
  }
}

TEST(RateLimit, AFullTableDropsPassedKeysFirstThenTheOldest) {
  // Room for three keys, so the fourth and fifth starts below each have to push one out.
  model::RateLimit<int> limit(3);
  ASSERT_TRUE(limit.try_start(1, T0, 10s));
  ASSERT_TRUE(limit.try_start(2, T0 + 5s, 10s));
  ASSERT_TRUE(limit.try_start(3, T0 + 6s, 10s));
  // Key 1's interval has passed at T0 + 10 s: it goes, 2 and 3 stay.
  ASSERT_TRUE(limit.try_start(4, T0 + 10s, 10s));
  EXPECT_EQ(limit.size(), 3u);
  EXPECT_FALSE(limit.contains(1));
  // Key 2 was stamped at T0 + 5 s and is held until T0 + 15 s, so making room must not disturb it.
  EXPECT_TRUE(limit.waiting(2, T0 + 10s, 10s));
  // None has passed at T0 + 11 s: the oldest (2) makes room.
  ASSERT_TRUE(limit.try_start(5, T0 + 11s, 10s));
  // Keys 2, 3 and 4 would be free at T0 + 15, 16 and 20 s. The size bound wins over the hold: key
  // 2 is dropped although its interval still runs.
  EXPECT_EQ(limit.size(), 3u);
  EXPECT_FALSE(limit.contains(2));
  EXPECT_TRUE(limit.contains(3));
  EXPECT_TRUE(limit.contains(4));
}
