// The bounded end of the application with stops of our own: stages one
// after another, the steps of one stage side by side, and a step that never
// returns named in the log while the caller goes on; through
// shutdown_within the process then ends with the code that was asked for.
#include "lib/run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>

#include "model/log.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Holds a step until the test lets it go, so that no step outlives its
// test even when the shutdown stopped waiting for it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST(BoundedShutdown, StagesInOrderTheStepsOfAStageSideBySide) {
  // The two steps of the first stage wait for each other: both end only
  // when they run at the same time. The second stage sees both done.
  auto both = std::make_shared<std::latch>(2);
  auto first_done = std::make_shared<std::atomic<int>>(0);
  auto later_saw = std::make_shared<std::atomic<int>>(-1);
  auto step = [both, first_done] {
    both->arrive_and_wait();
    first_done->fetch_add(1);
  };
  std::vector<lib::ShutdownStage> stages = {
      {{"a", step}, {"b", step}},
      {{"c", [first_done, later_saw] { later_saw->store(first_done->load()); }}},
  };
  model::log::CaptureSink log;
  const auto out = lib::run_bounded(std::move(stages), 3s);
  EXPECT_TRUE(out.all_stopped);
  EXPECT_TRUE(out.unfinished.empty());
  EXPECT_EQ(later_saw->load(), 2) << "the second stage began after both steps of the first";
  EXPECT_FALSE(log.contains("did not finish"));
}

TEST(BoundedShutdown, AStepThatNeverReturnsIsNamedAndLaterStagesDoNotRun) {
  auto gate = std::make_shared<Gate>();
  auto later_ran = std::make_shared<std::atomic<bool>>(false);
  std::vector<lib::ShutdownStage> stages = {
      {{"quick", [] {}}, {"stuck", [gate] { gate->wait(); }}, {"also quick", [] {}}},
      {{"later", [later_ran] { later_ran->store(true); }}},
  };
  model::log::CaptureSink log;
  const auto t0 = Clock::now();
  const auto out = lib::run_bounded(std::move(stages), 300ms);
  const auto took = Clock::now() - t0;
  EXPECT_FALSE(out.all_stopped);
  EXPECT_EQ(out.unfinished, std::vector<std::string>{"stuck"});
  // The bound is what is under test: the call returns once it has passed.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1300ms);
  EXPECT_TRUE(log.has(model::log::Level::warn, "shutdown: stuck did not finish within 300 ms"));
  gate->open();
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(later_ran->load()) << "nothing after the stage that ran out of time";
}

TEST(BoundedShutdownDeathTest, FallsBackToEndingTheProcessWithTheRequestedCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        model::log::attach_from_env("warn", stderr);
        lib::shutdown_within({{{"monitor", [] {}},
                               {"stuck stop",
                                [] {
                                  for (;;) ::pause();
                                }}}},
                             200ms, 7);
        std::_Exit(99);  // not reached: the fallback ends the process
      },
      ::testing::ExitedWithCode(7), "shutdown: stuck stop did not finish within 200 ms");
  // When every step returns, shutdown_within returns and the caller ends
  // the process itself.
  EXPECT_EXIT(
      {
        lib::shutdown_within({{{"monitor", [] {}}}, {{"dante::shutdown_all", [] {}}}}, 2s, 7);
        lib::end_process(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
