/*
 * Holds back repeated table changes and publishes them in gathered form. paced_change looks up the
 * table's publisher and calls changed(); the Pacer, guarded by mutex_, either releases the change
 * on the calling thread or marks it as waiting for the worker in run(). Publishing starts only
 * after mutex_ is released, and publish_mutex_ keeps the two threads apart.
 */
#include "model/pacing.h"

#include <unordered_map>
#include <utility>

#include "model/thread.h"

namespace model {

bool Pacer::change(Instant now) {
  // A waiting change absorbs later ones without moving the deadline. With a 250 ms interval and a
  // publication at 0, a change at 100 waits for 250, and one at 200 ends here with the deadline
  // still 250.
  if (waiting_) return false;
  if (last_.has_value() && now - *last_ < interval_) {
    waiting_ = true;
    return false;
  }
  last_ = now;
  return true;
}

std::optional<Instant> Pacer::due() const {
  if (!waiting_) return std::nullopt;
  // A change waits only after a publication.
  return *last_ + interval_;
}

bool Pacer::take_due(Instant now) {
  if (!waiting_ || now < *last_ + interval_) return false;
  waiting_ = false;
  // Counts from the real time, not the deadline: a wake at 260 puts the next publication at 510 or
  // later.
  last_ = now;
  return true;
}

bool Pacer::take_waiting() {
  const bool was = waiting_;
  waiting_ = false;
  return was;
}

PacedPublisher::PacedPublisher(std::string thread_name, std::chrono::nanoseconds interval,
                               std::function<void()> publish)
    : name_(std::move(thread_name)), publish_(std::move(publish)), pacer_(interval) {}

PacedPublisher::~PacedPublisher() { stop(); }

void PacedPublisher::publish_serialised() {
  std::lock_guard lock(publish_mutex_);
  try {
    publish_();
  } catch (...) {
    // A failed publication is the sender's concern; the next change sends
    // the table again.
  }
}

void PacedPublisher::changed() {
  bool now = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) {
      now = true;
    } else if (pacer_.change(mono_now())) {
      now = true;
    } else if (!thread_.joinable()) {
      // The new thread blocks on mutex_ in run() until this lock goes, then reads due() before it
      // waits, so it needs no notify.
      auto started = spawn_named(name_, [this] { run(); });
      if (started.has_value()) {
        thread_ = std::move(*started);
      } else {
        // No thread for the gathered change: send it now rather than lose it.
        pacer_.take_waiting();
        now = true;
      }
    } else {
      cv_.notify_one();
    }
  }
  if (now) publish_serialised();
}

void PacedPublisher::run() {
  std::unique_lock lock(mutex_);
  while (!stopped_) {
    const auto due = pacer_.due();
    if (!due.has_value()) {
      cv_.wait(lock);
      continue;
    }
    const auto wait = *due - mono_now();
    if (wait > std::chrono::nanoseconds::zero()) {
      cv_.wait_for(lock, wait);
      continue;
    }
    if (!pacer_.take_due(mono_now())) continue;
    // Unlocked, changed() can record new changes during the publication; the loop finds them
    // through due() afterwards.
    lock.unlock();
    publish_serialised();
    lock.lock();
  }
}

void PacedPublisher::stop() {
  std::thread thread;
  bool flush = false;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    // Taken under the same lock that sets stopped_, so the worker cannot send this change as well.
    flush = pacer_.take_waiting();
    // Moved out so that the join runs without mutex_, which run() needs in order to finish.
    thread = std::move(thread_);
    cv_.notify_all();
  }
  if (thread.joinable()) thread.join();
  if (flush) publish_serialised();
}

namespace {

std::mutex registry_mutex;

std::unordered_map<const void*, std::shared_ptr<PacedPublisher>>& registry() {
  // Never destroyed: threads may publish during exit.
  static auto* map = new std::unordered_map<const void*, std::shared_ptr<PacedPublisher>>();
  return *map;
}

}  // namespace

void attach_pacing(const void* table, std::shared_ptr<PacedPublisher> publisher) {
  std::shared_ptr<PacedPublisher> old;
  {
    std::lock_guard lock(registry_mutex);
    auto& slot = registry()[table];
    old = std::exchange(slot, std::move(publisher));
  }
  // Stopping may join a thread and publish, so it happens outside registry_mutex and other tables
  // are not held up.
  if (old) old->stop();
}

void detach_pacing(const void* table) {
  std::shared_ptr<PacedPublisher> old;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = registry().find(table);
    if (it == registry().end()) return;
    old = std::move(it->second);
    registry().erase(it);
  }
  if (old) old->stop();
}

bool paced_change(const void* table) {
  std::shared_ptr<PacedPublisher> publisher;
  {
    std::lock_guard lock(registry_mutex);
    const auto it = registry().find(table);
    if (it == registry().end()) return false;
    // The copied pointer keeps the publisher alive if detach_pacing erases the entry meanwhile;
    // once stopped, it publishes at once.
    publisher = it->second;
  }
  publisher->changed();
  return true;
}

}  // namespace model
