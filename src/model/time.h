// Time helpers: wall-clock milliseconds for last-seen fields, a monotonic
// clock for ageing and back-off. The monotonic clock can be moved forward by
// tests (TestClock), so ageing rules are tested without sleeping.
#pragma once

#include <chrono>
#include <cstdint>

namespace model {

using MonoClock = std::chrono::steady_clock;
using Instant = MonoClock::time_point;

// Milliseconds since the UNIX epoch; 0 if the system clock is before it.
std::uint64_t wall_ms();

// The monotonic instant: steady_clock plus the test offset (zero in the
// product).
Instant mono_now();

// Moves mono_now() (and wall_ms(), by the same amount) forward for the
// lifetime of the object; the offset is process-wide, so one TestClock at a
// time.
class TestClock {
 public:
  TestClock();
  ~TestClock();
  TestClock(const TestClock&) = delete;
  TestClock& operator=(const TestClock&) = delete;

  void advance(std::chrono::nanoseconds by);
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> by) {
    advance(std::chrono::duration_cast<std::chrono::nanoseconds>(by));
  }
};

// Least time between two age-out runs of a discovery thread.
inline constexpr std::chrono::milliseconds AGE_OUT_INTERVAL{2000};

// Runs a table's age-out at most once per AGE_OUT_INTERVAL of monotonic
// time: the listeners and pollers ask it after every turn.
class AgeOutTimer {
 public:
  explicit AgeOutTimer(Instant now) : last_(now) {}
  // True when the interval has passed since the last run; the run time is
  // then set to `now`.
  bool due(Instant now) {
    if (now - last_ < AGE_OUT_INTERVAL) return false;
    last_ = now;
    return true;
  }

 private:
  Instant last_;
};

}  // namespace model
