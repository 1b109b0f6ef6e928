/*
 * Every named thread starts through spawn_named, whose wrapper makes the new thread record its own
 * name before the body runs. The name goes into a thread-local for the thread itself and into a
 * mutex-guarded registry that others can list. ThreadSet adds a shared running flag and its own
 * mutex. Its start and stop hold that mutex for their whole run, so a stop that comes during a
 * start waits until the plan has started or failed.
 */
#include "model/thread.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <system_error>

namespace model {
namespace {

// One entry per running named thread. Detached threads may end while the
// process runs its exit handlers, so the registry is never destroyed.
struct Registry {
  std::mutex mutex;
  std::vector<std::string> live;
};

Registry& registry() {
  static Registry* const r = new Registry;
  return *r;
}

thread_local std::string own_name;

struct LiveEntry {
  explicit LiveEntry(const std::string& name) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.live.push_back(name);
  }
  ~LiveEntry() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    // Takes out one entry only: of two threads both named "rx", one "rx" stays listed when the
    // first ends. The lookup relies on wrap having set own_name before it made the entry.
    auto it = std::find(reg.live.begin(), reg.live.end(), own_name);
    if (it != reg.live.end()) reg.live.erase(it);
  }
};

std::function<void()> wrap(std::string name, std::function<void()> body) {
  return [name = std::move(name), body = std::move(body)]() {
    own_name = name;
    // Linux limits thread names to 15 bytes plus the terminator.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    LiveEntry entry(name);
    body();
  };
}

}  // namespace

RunningFlag make_running_flag(bool running) { return std::make_shared<std::atomic<bool>>(running); }

bool sleep_while_running(const RunningFlag& flag, std::chrono::milliseconds total, std::chrono::milliseconds step) {
  auto left = total;
  while (left.count() > 0) {
    if (!is_running(flag)) return false;
    // The last nap is cut to what is left: a total of 250 ms with a step of 100 ms sleeps 100, 100
    // and 50.
    const auto nap = std::min(left, step);
    std::this_thread::sleep_for(nap);
    left -= nap;
  }
  return is_running(flag);
}

std::expected<std::thread, std::string> spawn_named(std::string name, std::function<void()> body) {
  try {
    return std::thread(wrap(std::move(name), std::move(body)));
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::expected<void, std::string> spawn_detached(std::string name, std::function<void()> body) {
  auto t = spawn_named(std::move(name), std::move(body));
  if (!t.has_value()) return std::unexpected(t.error());
  t->detach();
  return {};
}

std::string current_thread_name() { return own_name; }

std::vector<std::string> live_thread_names() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  return reg.live;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads)
    if (t.joinable()) t.join();
  threads.clear();
}

ThreadSet::ThreadSet(Spawner spawn) : spawn_(std::move(spawn)), running_(make_running_flag(true)) {}

ThreadSet::~ThreadSet() { stop(); }

std::expected<void, std::string> ThreadSet::start(std::vector<NamedThread> plan) {
  std::lock_guard lock(mutex_);
  if (stopped_) return std::unexpected(std::string("thread set is stopped"));
  for (auto& t : plan) {
    auto handle = spawn_(std::move(t.name), std::move(t.body));
    if (!handle.has_value()) {
      // Not stop(): the mutex is already held here and is not recursive. stop_locked expects its
      // caller to hold it.
      stop_locked();
      return std::unexpected(std::move(handle.error()));
    }
    handles_.push_back(std::move(*handle));
  }
  return {};
}

void ThreadSet::stop_locked() {
  stopped_ = true;
  // Must come before the join: bodies that poll the flag would otherwise go on, and the join would
  // wait for them without end.
  running_->store(false, std::memory_order_release);
  join_all(handles_);
}

void ThreadSet::stop() {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  stop_locked();
}

}  // namespace model
