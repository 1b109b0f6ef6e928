/*
 * Tests the named threads and what is built on them: the list of live names, the running flag with
 * its interruptible sleep, and ThreadSet, which starts a plan of threads and ends them together.
 * The list is shared by the whole process, so a test has to see its threads gone before it ends,
 * or the next one finds foreign names. Thread bodies mostly work on locals of the test by
 * reference, which makes joining before those locals are read or destroyed the rule throughout.
 * One test runs in a child process and follows the list through program exit.
 */
#include "model/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

using namespace std::chrono_literals;

// Set by the exit test: a named thread then starts and ends from a handler
// that runs after every static object of the program has been destroyed.
std::atomic<bool> late_thread_at_exit{false};

void start_late_thread() {
  // The handler is registered in every run of the program, and this makes it do nothing outside
  // the exit test. The flag can still be read this late because its destructor is trivial.
  if (!late_thread_at_exit) return;
  std::vector<std::string> seen;
  auto t = model::spawn_named("late-exit", [&] { seen = model::live_thread_names(); });
  // No test assertion can report from an exit handler, so a failure ends the process at once with
  // its own code: 2 if the thread did not start, 3 if its name was not listed.
  if (!t.has_value()) std::_Exit(2);
  t->join();
  if (std::find(seen.begin(), seen.end(), "late-exit") == seen.end()) std::_Exit(3);
}

// A constructor of the first priority runs before every static object is
// built, so its exit handler is called after every one is destroyed.
__attribute__((constructor(101))) void register_late_thread() { std::atexit(start_late_thread); }

std::string os_thread_name() {
  // Zeroed, so that a failed call gives an empty name; Linux itself needs no more than 16 bytes
  // with the terminator.
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(Thread, FullNameKeptOsNameCutTo15Bytes) {
  struct Case {
    std::string name;
    std::string os;
  };
  // The system's limit counts bytes: "ip-livewire-advd:enp0s31f6" keeps its first 15,
  // "ip-livewire-adv", while the full name stays available from current_thread_name().
  const std::vector<Case> cases = {
      {"ip-sap:eth0", "ip-sap:eth0"},          {"ip-livewire-advd:enp0s31f6", "ip-livewire-adv"},
      {"ptp-udp:320:eth0", "ptp-udp:320:eth"}, {"123456789012345", "123456789012345"},  // exactly 15 bytes
      {"monitor-levels", "monitor-levels"},
  };
  for (const auto& c : cases) {
    std::string full, os;
    auto t = model::spawn_named(c.name, [&] {
      full = model::current_thread_name();
      os = os_thread_name();
    });
    ASSERT_TRUE(t.has_value()) << t.error();
    // The join makes the two strings written by the thread visible here, so they need no lock.
    t->join();
    EXPECT_EQ(full, c.name);
    EXPECT_EQ(os, c.os);
  }
  EXPECT_EQ(model::current_thread_name(), "") << "a thread not started here";
}

TEST(Thread, LiveNamesWhileRunning) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  int started = 0;
  std::vector<std::thread> threads;
  for (const char* name : {"dev-consider:10.0.0.1", "dev-consider:10.0.0.1", "rtsp-describe:Mix"}) {
    auto t = model::spawn_named(name, [&] {
      std::unique_lock lock(m);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
    ASSERT_TRUE(t.has_value());
    threads.push_back(std::move(*t));
  }
  {
    std::unique_lock lock(m);
    // Waits until all three bodies run, so that none is still on its way into the list when it is
    // read.
    cv.wait(lock, [&] { return started == 3; });
  }
  auto live = model::live_thread_names();
  // The threads may enter the list in any order. The name used twice must appear twice, once for
  // each thread.
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<std::string>{"dev-consider:10.0.0.1", "dev-consider:10.0.0.1", "rtsp-describe:Mix"}));
  {
    // Changing `release` under the mutex keeps a thread from missing it between its check and its
    // sleep.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  model::join_all(threads);
  EXPECT_TRUE(threads.empty());
  EXPECT_TRUE(model::live_thread_names().empty());
}

TEST(Thread, DetachedThreadRunsAndLeavesTheList) {
  std::atomic<bool> ran{false};
  ASSERT_TRUE(model::spawn_detached("startup-watchdog", [&] { ran = true; }).has_value());
  // A detached thread cannot be joined, so this polls for up to 200 x 5 ms = 1 s. Both conditions
  // are needed, since the body sets `ran` before the thread leaves the list.
  for (int i = 0; i < 200 && !(ran && model::live_thread_names().empty()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(model::live_thread_names().empty());
}

TEST(ThreadDeathTest, RegistryOutlivesStaticDestruction) {
  // Detached threads may still start, end and deregister while the process
  // runs its exit handlers; the registry must still be there for them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in a child process. It exits while the detached thread still sleeps, and
  // the exit handler then starts one more named thread; code 0 means that the list still worked
  // for both.
  EXPECT_EXIT(
      {
        ASSERT_TRUE(model::spawn_detached("runs-past-exit", [] {
                      for (;;) std::this_thread::sleep_for(1h);
                    }).has_value());
        while (model::live_thread_names().empty()) std::this_thread::sleep_for(1ms);
        late_thread_at_exit = true;
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST(Thread, RunningFlagStopsTheSleep) {
  auto flag = model::make_running_flag();
  EXPECT_TRUE(model::is_running(flag));
  // True means that the whole time passed with the flag still set.
  EXPECT_TRUE(model::sleep_while_running(flag, 30ms, 10ms));
  auto t = model::spawn_named("stopper", [flag] {
    std::this_thread::sleep_for(50ms);
    flag->store(false);
  });
  ASSERT_TRUE(t.has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(model::sleep_while_running(flag, 60s, 10ms));
  // The sleep looks at the flag about every 10 ms and the flag clears after some 50 ms; the wide
  // bound leaves room for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "left early, not after the whole minute";
  t->join();
  EXPECT_FALSE(model::is_running(flag));
  EXPECT_FALSE(model::is_running(model::RunningFlag{})) << "a missing flag reads as stopped";
  EXPECT_FALSE(model::is_running(model::make_running_flag(false)));
}

// Records the names it is asked to start and fails the start numbered
// `fail_at` (counted from 1; 0 never) with the system's text for EAGAIN.
struct RecordingSpawner {
  // Shared, because the function made by spawner() is copied into the set and its records must
  // still be visible here.
  std::shared_ptr<std::vector<std::string>> names = std::make_shared<std::vector<std::string>>();
  // Copied when spawner() is called, so it has to be set before that.
  int fail_at = 0;

  model::Spawner spawner() const {
    return [names = names, fail_at = fail_at](std::string name,
                                              std::function<void()> body) -> std::expected<std::thread, std::string> {
      // The size plus one is the number of the start being asked for. A failed start is not
      // recorded, so with `fail_at` 2 the list ends at one name.
      if (static_cast<int>(names->size()) + 1 == fail_at)
        return std::unexpected(std::string("Resource temporarily unavailable"));
      names->push_back(name);
      return model::spawn_named(std::move(name), std::move(body));
    };
  }
};

// `n` threads "set-0".."set-{n-1}" that run until the set's flag clears and
// then count themselves in `ended`.
std::vector<model::NamedThread> waiting_plan(int n, const model::RunningFlag& flag, std::atomic<int>& ended) {
  std::vector<model::NamedThread> plan;
  for (int i = 0; i < n; ++i)
    plan.push_back({"set-" + std::to_string(i), [flag, &ended] {
                      while (model::is_running(flag)) std::this_thread::sleep_for(1ms);
                      // Each body holds its own copy of the flag but only a reference to `ended`,
                      // so the counter must outlive the threads.
                      ++ended;
                    }});
  return plan;
}

std::vector<std::string> set_names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("set-" + std::to_string(i));
  return out;
}

std::vector<std::string> live_sorted_when(std::size_t n) {
  // Waits at most 400 x 5 ms = 2 s. On a timeout the names found are returned anyway, and the
  // caller's comparison then shows which are missing.
  for (int i = 0; i < 400 && model::live_thread_names().size() != n; ++i) std::this_thread::sleep_for(5ms);
  auto live = model::live_thread_names();
  std::sort(live.begin(), live.end());
  return live;
}

TEST(ThreadSet, StartsAllInOrderOrRollsBackWhatStarted) {
  struct Case {
    const char* label;
    int threads;
    int fail_at;  // 0: every start succeeds
  };
  const Case cases[] = {
      {"all three start", 3, 0}, {"first fails", 3, 1}, {"second fails", 3, 2},
      {"last fails", 3, 3},      {"empty plan", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingSpawner rec;
    rec.fail_at = c.fail_at;
    // Declared before the set, so that it still exists when the set's destructor joins threads
    // that count in it.
    std::atomic<int> ended{0};
    model::ThreadSet set(rec.spawner());
    ASSERT_TRUE(model::is_running(set.flag()));
    auto started = set.start(waiting_plan(c.threads, set.flag(), ended));
    if (c.fail_at == 0) {
      ASSERT_TRUE(started.has_value()) << started.error();
      EXPECT_EQ(*rec.names, set_names(c.threads));
      EXPECT_EQ(live_sorted_when(c.threads), set_names(c.threads));
      EXPECT_TRUE(model::is_running(set.flag()));
      EXPECT_EQ(ended, 0);
      set.stop();
      EXPECT_EQ(ended, c.threads) << "stop returns once every thread has ended";
    } else {
      ASSERT_FALSE(started.has_value());
      EXPECT_EQ(started.error(), "Resource temporarily unavailable");
      EXPECT_EQ(*rec.names, set_names(c.fail_at - 1));
      // With the third of three starts failing, two threads ran and both have ended by now. The
      // rollback clears the flag they wait on, without which the join would never return.
      EXPECT_EQ(ended, c.fail_at - 1) << "the ones started were joined before start returned";
      EXPECT_FALSE(model::is_running(set.flag()));
      auto again = set.start(waiting_plan(1, set.flag(), ended));
      ASSERT_FALSE(again.has_value()) << "a rolled-back set starts nothing more";
      // This is the set's own error and not the spawner's text, so the refusal comes before any
      // thread is asked for.
      EXPECT_EQ(again.error(), "thread set is stopped");
    }
    EXPECT_TRUE(model::live_thread_names().empty());
    EXPECT_FALSE(model::is_running(set.flag()));
  }
}

TEST(ThreadSet, StopTwiceAndStopWithNothingStarted) {
  model::ThreadSet idle;
  idle.stop();
  idle.stop();
  EXPECT_FALSE(model::is_running(idle.flag()));

  std::atomic<int> ended{0};
  model::ThreadSet set;
  ASSERT_TRUE(set.start(waiting_plan(2, set.flag(), ended)).has_value());
  // Starting again adds to the threads already there; the stop below ends both groups, 2 + 1 = 3.
  ASSERT_TRUE(set.start(waiting_plan(1, set.flag(), ended)).has_value()) << "a running set takes more threads";
  set.stop();
  EXPECT_EQ(ended, 3);
  set.stop();  // does nothing
  EXPECT_EQ(ended, 3);
  EXPECT_TRUE(model::live_thread_names().empty());
  EXPECT_EQ(set.start(waiting_plan(1, set.flag(), ended)).error(), "thread set is stopped");
}

TEST(ThreadSet, DestructorStopsAndJoins) {
  std::atomic<int> ended{0};
  model::RunningFlag flag;
  {
    model::ThreadSet set;
    // A copy taken before the set goes away, to look at the flag after the destructor has run.
    flag = set.flag();
    ASSERT_TRUE(set.start(waiting_plan(2, set.flag(), ended)).has_value());
    EXPECT_EQ(live_sorted_when(2), set_names(2));
  }
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(model::is_running(flag)) << "work that kept the flag sees the set stopped";
  EXPECT_TRUE(model::live_thread_names().empty());
}

TEST(ThreadSet, DefaultSpawnerNamesTheThreads) {
  std::string seen;
  model::ThreadSet set;
  ASSERT_TRUE(set.start({{"ptp-udp:320:eth0", [&] { seen = model::current_thread_name(); }}}).has_value());
  // The body does not look at the flag, so it runs to its end even if the stop comes first; the
  // join in stop() makes `seen` ready to read.
  set.stop();
  EXPECT_EQ(seen, "ptp-udp:320:eth0");
}

}  // namespace
