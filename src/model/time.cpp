/*
 * Both clocks add one process-wide atomic offset to the system's reading, so a TestClock shifts
 * wall time and monotonic time together, and its destructor sets both back.
 */
#include "model/time.h"

#include <atomic>

namespace model {
namespace {
std::atomic<std::int64_t> offset_ns{0};
}

std::uint64_t wall_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch() +
                   std::chrono::nanoseconds(offset_ns.load(std::memory_order_relaxed));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A negative count cast to unsigned would wrap to a huge time.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Instant mono_now() { return MonoClock::now() + std::chrono::nanoseconds(offset_ns.load(std::memory_order_relaxed)); }

TestClock::TestClock() = default;
TestClock::~TestClock() { offset_ns.store(0); }

void TestClock::advance(std::chrono::nanoseconds by) { offset_ns.fetch_add(by.count()); }

}  // namespace model
