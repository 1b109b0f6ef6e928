// Pacing of whole-table events. A table that changes many times a second
// (a plant powering up announces thousands of streams within seconds) is
// not sent on every change: the first change after a quiet interval goes
// out at once, later ones are gathered and the newest table goes out when
// the interval ends. The publication itself always copies the table when it
// runs, so the last change is never lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "model/time.h"

namespace model {

// The interval of the whole-table events ("ip:streams" with
// "ip:duplicates", "clocks", "devices"). At the stream table's cap one
// publication costs tens of milliseconds in the core and more in the page;
// four a second bound a flood to a fraction of a core, while the first
// change after a quiet spell is not delayed at all and the last one waits
// at most this long.
inline constexpr std::chrono::milliseconds TABLE_PUBLISH_INTERVAL{250};

// The decision alone, with "now" passed in.
class Pacer {
 public:
  explicit Pacer(std::chrono::nanoseconds interval) : interval_(interval) {}

  // A change at `now`. True when it is to be published at once: nothing
  // went out in the interval before `now` and nothing waits; the
  // publication is then counted as made at `now`. False when the change
  // waits for due().
  bool change(Instant now);

  // When the waiting change is to go out; none when nothing waits.
  std::optional<Instant> due() const;

  // True when a change waits and is due at `now`; the caller publishes it,
  // and the publication is counted as made at `now`.
  bool take_due(Instant now);

  // True when a change waits, due or not (a final flush); clears it.
  bool take_waiting();

 private:
  std::chrono::nanoseconds interval_;
  std::optional<Instant> last_;  // the last publication
  bool waiting_ = false;
};

// A Pacer with the thread that sends a gathered change when its interval
// ends. `publish` copies and sends the table; it runs on the caller of
// changed() (at once) or on the thread "{name}" (gathered), never on two
// threads at the same time, and never with a lock of this object held.
// The thread is started by the first gathered change and lives until
// stop().
class PacedPublisher {
 public:
  PacedPublisher(std::string thread_name, std::chrono::nanoseconds interval, std::function<void()> publish);
  ~PacedPublisher();  // stop()
  PacedPublisher(const PacedPublisher&) = delete;
  PacedPublisher& operator=(const PacedPublisher&) = delete;

  // The table changed (call after the change, with no table lock held).
  void changed();

  // Publishes a waiting change at once on the calling thread, then ends and
  // joins the thread. Changes after stop publish at once. A second stop
  // does nothing.
  void stop();

 private:
  void run();
  void publish_serialised();

  const std::string name_;
  const std::function<void()> publish_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Pacer pacer_;
  bool stopped_ = false;
  std::thread thread_;
  std::mutex publish_mutex_;  // one publication at a time
};

// Pacing by table: the state object that owns a table attaches a publisher
// while its threads run, and every "publish this table" call asks here
// first. Keys are the tables' addresses.
void attach_pacing(const void* table, std::shared_ptr<PacedPublisher> publisher);

// Removes the table's publisher and stops it (its waiting change goes out
// before this returns). Nothing when none is attached.
void detach_pacing(const void* table);

// True when a publisher is attached and took the change (it publishes at
// once or later); false when the caller publishes itself.
bool paced_change(const void* table);

}  // namespace model
