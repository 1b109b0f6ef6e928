// Named threads and the shared running flag of the discovery loops.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace model {

// One flag shared by a state object and every thread it started; stop
// clears it and the loops leave on their next turn.
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

RunningFlag make_running_flag(bool running = true);

inline bool is_running(const RunningFlag& flag) { return flag && flag->load(std::memory_order_acquire); }

// Sleeps up to `total`, waking every `step` to look at the flag; returns
// false when the flag was cleared.
bool sleep_while_running(const RunningFlag& flag, std::chrono::milliseconds total,
                         std::chrono::milliseconds step = std::chrono::milliseconds(100));

// Starts a thread with the given name. The whole name is kept for
// diagnostics (current_thread_name, live_thread_names); the operating
// system sees at most 15 bytes of it. Fails with the system's text when no
// thread can be created.
std::expected<std::thread, std::string> spawn_named(std::string name, std::function<void()> body);

// Same, detached: the thread runs on by itself.
std::expected<void, std::string> spawn_detached(std::string name, std::function<void()> body);

// Full name of the calling thread ("" for a thread not started here).
std::string current_thread_name();

// Full names of the threads started here that are still running.
std::vector<std::string> live_thread_names();

// Joins every joinable thread in the list and empties it.
void join_all(std::vector<std::thread>& threads);

// How a thread set starts its threads: spawn_named in the product; tests
// put in one that records the names or fails.
using Spawner = std::function<std::expected<std::thread, std::string>(std::string name, std::function<void()> body)>;

// One thread of a set: its name and its body, which polls the set's flag.
struct NamedThread {
  std::string name;
  std::function<void()> body;
};

// The threads of one start, in start order, and the one flag they all
// poll. The flag reads true from construction until stop; a state object
// makes a new set for each start, so that work handed the flag of an
// earlier start keeps reading false. Safe to call from several threads,
// but never stop a set from one of its own threads.
class ThreadSet {
 public:
  explicit ThreadSet(Spawner spawn = Spawner(&spawn_named));
  // Stops the set.
  ~ThreadSet();
  ThreadSet(const ThreadSet&) = delete;
  ThreadSet& operator=(const ThreadSet&) = delete;

  const RunningFlag& flag() const { return running_; }

  // Starts the threads of `plan` in order. When one cannot be started, the
  // ones already started are stopped and joined, the set is stopped, and
  // the system's text is returned. A stopped set starts nothing and fails
  // with "thread set is stopped".
  std::expected<void, std::string> start(std::vector<NamedThread> plan);

  // Clears the flag and joins the threads in start order; returns once all
  // have ended. A second stop does nothing.
  void stop();

 private:
  void stop_locked();

  Spawner spawn_;
  const RunningFlag running_;
  std::mutex mutex_;
  std::vector<std::thread> handles_;
  bool stopped_ = false;
};

}  // namespace model
