// Pacing of whole-table events: the decision with a moved clock, the
// publisher's thread and stop, and the table registry.
#include "model/pacing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using model::Instant;

// What a step of a scenario does and what the pacer must answer.
enum class Op { change, take_due, take_waiting };

// One call on the pacer at a chosen moment, with the two things checked after it: the answer of
// the call and what due() then reports.
struct Step {
  std::chrono::milliseconds at;  // after the start of the scenario
  Op op;
  // For a change, true means publish now and false means it waits; for the two take calls, true
  // means a waiting change was handed over.
  bool expect;                                   // the call's result
  // nullopt says that nothing waits any more.
  std::optional<std::chrono::milliseconds> due;  // due() afterwards
};

// The interval runs from the last publication, not from a fixed grid. In the third scenario the
// change at 100 ms is due at 250 but is taken late, at 260, so the change at 300 is due at 260 +
// 250 = 510 and not at 500.
TEST(Pacer, Scenarios) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a single change after a quiet spell goes out at once",
       {{0ms, Op::change, true, std::nullopt},
        {5000ms, Op::change, true, std::nullopt},
        {5250ms, Op::change, true, std::nullopt}}},
      {"a burst: one at once, the rest gathered into one at the interval's end",
       {{0ms, Op::change, true, std::nullopt},
        {1ms, Op::change, false, 250ms},
        {2ms, Op::change, false, 250ms},
        {249ms, Op::change, false, 250ms},
        {249ms, Op::take_due, false, 250ms},
        {250ms, Op::take_due, true, std::nullopt},
        {250ms, Op::take_due, false, std::nullopt}}},
      {"a burst that goes on gives one publication per interval",
       {{0ms, Op::change, true, std::nullopt},
        {100ms, Op::change, false, 250ms},
        {260ms, Op::take_due, true, std::nullopt},
        {300ms, Op::change, false, 510ms},
        {400ms, Op::change, false, 510ms},
        {510ms, Op::take_due, true, std::nullopt},
        {2000ms, Op::change, true, std::nullopt}}},
      {"a change while one waits never goes out at once, even after the interval",
       {{0ms, Op::change, true, std::nullopt},
        {10ms, Op::change, false, 250ms},
        {900ms, Op::change, false, 250ms},
        {900ms, Op::take_due, true, std::nullopt}}},
      {"a final flush takes a waiting change before it is due",
       {{0ms, Op::change, true, std::nullopt},
        {10ms, Op::change, false, 250ms},
        {20ms, Op::take_waiting, true, std::nullopt},
        {30ms, Op::take_waiting, false, std::nullopt},
        {40ms, Op::take_due, false, std::nullopt}}},
      {"nothing waits before the first change",
       {{0ms, Op::take_due, false, std::nullopt}, {0ms, Op::take_waiting, false, std::nullopt}}},
  };
  // Step times are offsets from a base that is not the clock's zero, so due() has to be built from
  // the instants passed in.
  const Instant t0 = Instant{} + 1000h;
  for (const auto& c : cases) {
    // Each scenario gets its own pacer; a publication left over from the previous one would
    // otherwise hold back the first change.
    model::Pacer pacer(250ms);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      const Instant now = t0 + s.at;
      bool got = false;
      switch (s.op) {
        case Op::change: got = pacer.change(now); break;
        case Op::take_due: got = pacer.take_due(now); break;
        // take_waiting() gets no time because it ignores the interval: whatever waits is taken, as
        // a final flush needs.
        case Op::take_waiting: got = pacer.take_waiting(); break;
      }
      EXPECT_EQ(got, s.expect) << c.what << ", step " << i;
      const auto due = pacer.due();
      if (s.due.has_value()) {
        // A missing value ends the test here, before the next line dereferences it.
        ASSERT_TRUE(due.has_value()) << c.what << ", step " << i;
        EXPECT_EQ(*due, t0 + *s.due) << c.what << ", step " << i;
      } else {
        EXPECT_FALSE(due.has_value()) << c.what << ", step " << i;
      }
    }
  }
}

// A table of one value and the publications of it.
struct Table {
  // Guards `value` and `published`: publish() runs on the caller of changed() or on the
  // publisher's thread.
  std::mutex mutex;
  std::condition_variable cv;
  int value = 0;
  std::vector<int> published;

  // Call this before changed(), which carries no data; a publication shows whatever the table
  // holds when it runs.
  void set(int v) {
    std::lock_guard lock(mutex);
    value = v;
  }
  void publish() {
    std::lock_guard lock(mutex);
    // The value is read at publication time, so several gathered changes leave one entry with the
    // newest value.
    published.push_back(value);
    cv.notify_all();
  }
  std::vector<int> seen() {
    std::lock_guard lock(mutex);
    // A copy made under the lock, so the caller can compare it while the publisher's thread goes
    // on appending.
    return published;
  }
  // Waits (bounded) until a publication holds `v`.
  bool wait_for_value(int v) {
    std::unique_lock lock(mutex);
    // Looks at the last entry alone, so an earlier publication of an older value does not end the
    // wait. The predicate is also checked before sleeping, which covers a publication made before
    // this call; after 10 s the result is false.
    return cv.wait_for(lock, 10s, [&] { return !published.empty() && published.back() == v; });
  }
};

TEST(PacedPublisher, BurstGivesOneAtOnceAndOneAtTheEndWithTheFinalTable) {
  // Declared before the publisher and so destroyed after it, since the callback holds a reference
  // to the table.
  Table table;
  // An interval no test run outlasts: the end of the burst is the stop.
  model::PacedPublisher pub("test-publish", 1h, [&] { table.publish(); });
  for (int v = 1; v <= 50; ++v) {
    table.set(v);
    pub.changed();
    if (v == 1) {
      EXPECT_EQ(table.seen(), std::vector<int>{1}) << "the first change goes out at once, on the caller";
    }
  }
  EXPECT_EQ(table.seen(), std::vector<int>{1}) << "the rest waits for the interval";
  // Values 2 to 50 were gathered into one waiting change, and stopping publishes it once with the
  // value of that moment, 50.
  pub.stop();
  EXPECT_EQ(table.seen(), (std::vector<int>{1, 50})) << "stop sends the waiting change, holding the final table";
  table.set(51);
  pub.changed();
  EXPECT_EQ(table.seen(), (std::vector<int>{1, 50, 51})) << "after stop every change goes out at once";
  pub.stop();
}

TEST(PacedPublisher, GatheredChangeGoesOutWhenTheIntervalEndsWithoutAnotherChange) {
  Table table;
  model::PacedPublisher pub("test-publish", 20ms, [&] { table.publish(); });
  for (int v = 1; v <= 3; ++v) {
    table.set(v);
    pub.changed();
  }
  EXPECT_TRUE(table.wait_for_value(3)) << "the thread sends the newest table by itself";
  // Later bursts are paced by the same thread.
  table.set(4);
  pub.changed();
  table.set(5);
  pub.changed();
  EXPECT_TRUE(table.wait_for_value(5));
  const auto seen = table.seen();
  EXPECT_EQ(seen.front(), 1);
  // Five changes give at most five publications. The exact number depends on how the machine
  // schedules the two threads, so only the bound is checked.
  EXPECT_LE(seen.size(), 5u);
}

TEST(PacedPublisher, QuietChangeGoesOutAtOnce) {
  Table table;
  model::PacedPublisher pub("test-publish", 1ms, [&] { table.publish(); });
  table.set(1);
  pub.changed();
  EXPECT_EQ(table.seen(), std::vector<int>{1});
  // By now the interval of the first publication is over and nothing waits, the two conditions for
  // the next change to go out on the caller.
  std::this_thread::sleep_for(5ms);  // a quiet spell longer than the interval
  table.set(2);
  pub.changed();
  EXPECT_EQ(table.seen(), (std::vector<int>{1, 2})) << "sent on the caller, before changed() returned";
}

TEST(PacingRegistry, AttachedTableIsPacedUntilDetached) {
  Table table;
  // Its address serves as the key under which the publisher is registered; the number in it plays
  // no part.
  int key = 0;
  EXPECT_FALSE(model::paced_change(&key)) << "no publisher: the caller publishes";
  model::attach_pacing(&key, std::make_shared<model::PacedPublisher>("test-publish", 1h, [&] { table.publish(); }));
  table.set(1);
  EXPECT_TRUE(model::paced_change(&key));
  table.set(2);
  // True again although this change is held back: the answer says that a publisher has taken
  // charge of the change, not that it was already sent.
  EXPECT_TRUE(model::paced_change(&key));
  EXPECT_EQ(table.seen(), std::vector<int>{1});
  model::detach_pacing(&key);
  EXPECT_EQ(table.seen(), (std::vector<int>{1, 2})) << "detach sends the waiting change";
  EXPECT_FALSE(model::paced_change(&key));
  model::detach_pacing(&key);  // a second detach does nothing

  // Attaching anew replaces (and flushes) the old publisher.
  std::vector<int> first, second;
  // The first of the two changes below goes out at once and the second waits, so `first` has one
  // entry until the replacement flushes the other.
  model::attach_pacing(&key, std::make_shared<model::PacedPublisher>("test-publish", 1h, [&] { first.push_back(0); }));
  EXPECT_TRUE(model::paced_change(&key));
  EXPECT_TRUE(model::paced_change(&key));
  model::attach_pacing(&key, std::make_shared<model::PacedPublisher>("test-publish", 1h, [&] { second.push_back(0); }));
  EXPECT_EQ(first.size(), 2u) << "the replaced publisher's waiting change went out";
  EXPECT_TRUE(model::paced_change(&key));
  model::detach_pacing(&key);
  // The new publisher starts with an interval of its own: its single change went out at once, and
  // the detach found nothing waiting to add.
  EXPECT_EQ(second.size(), 1u);
}

}  // namespace
