// Named threads and the shared running flag of the discovery loops.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace model {

// One flag shared by a state object and every thread it started; stop
// clears it and the loops leave on their next turn.
using RunningFlag = std::shared_ptr<std::atomic<bool>>;

RunningFlag make_running_flag(bool running = true);

inline bool is_running(const RunningFlag& flag) {
  return flag && flag->load(std::memory_order_acquire);
}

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

}  // namespace model
