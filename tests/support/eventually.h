// Polling for a condition that another thread or process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace testbed {

// Calls `done` every `step` until it returns true or `timeout` has passed;
// its last answer.
template <class Fn>
bool eventually(Fn done, std::chrono::milliseconds timeout,
                std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

}  // namespace testbed
