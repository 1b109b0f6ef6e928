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
  if (!late_thread_at_exit) return;
  std::vector<std::string> seen;
  auto t = model::spawn_named("late-exit", [&] { seen = model::live_thread_names(); });
  if (!t.has_value()) std::_Exit(2);
  t->join();
  if (std::find(seen.begin(), seen.end(), "late-exit") == seen.end()) std::_Exit(3);
}

// A constructor of the first priority runs before every static object is
// built, so its exit handler is called after every one is destroyed.
__attribute__((constructor(101))) void register_late_thread() { std::atexit(start_late_thread); }

std::string os_thread_name() {
  char buf[64] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

TEST(Thread, FullNameKeptOsNameCutTo15Bytes) {
  struct Case {
    std::string name;
    std::string os;
  };
  const std::vector<Case> cases = {
      {"ip-sap:eth0", "ip-sap:eth0"},
      {"ip-livewire-advd:enp0s31f6", "ip-livewire-adv"},
      {"ptp-udp:320:eth0", "ptp-udp:320:eth"},
      {"123456789012345", "123456789012345"},  // exactly 15 bytes
      {"monitor-levels", "monitor-levels"},
  };
  for (const auto& c : cases) {
    std::string full, os;
    auto t = model::spawn_named(c.name, [&] {
      full = model::current_thread_name();
      os = os_thread_name();
    });
    ASSERT_TRUE(t.has_value()) << t.error();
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
    cv.wait(lock, [&] { return started == 3; });
  }
  auto live = model::live_thread_names();
  std::sort(live.begin(), live.end());
  EXPECT_EQ(live, (std::vector<std::string>{"dev-consider:10.0.0.1", "dev-consider:10.0.0.1", "rtsp-describe:Mix"}));
  {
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
  for (int i = 0; i < 200 && !(ran && model::live_thread_names().empty()); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(model::live_thread_names().empty());
}

TEST(ThreadDeathTest, RegistryOutlivesStaticDestruction) {
  // Detached threads may still start, end and deregister while the process
  // runs its exit handlers; the registry must still be there for them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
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
  EXPECT_TRUE(model::sleep_while_running(flag, 30ms, 10ms));
  auto t = model::spawn_named("stopper", [flag] {
    std::this_thread::sleep_for(50ms);
    flag->store(false);
  });
  ASSERT_TRUE(t.has_value());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(model::sleep_while_running(flag, 60s, 10ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "left early, not after the whole minute";
  t->join();
  EXPECT_FALSE(model::is_running(flag));
  EXPECT_FALSE(model::is_running(model::RunningFlag{})) << "a missing flag reads as stopped";
  EXPECT_FALSE(model::is_running(model::make_running_flag(false)));
}

}  // namespace
