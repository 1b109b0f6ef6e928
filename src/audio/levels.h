// The meter values of one payload, and the ones that the receive thread
// publishes and the levels thread reads every 50 ms. One writer (the receive thread), one reader (the levels
// thread); the numbers are single atomic words without ordering between
// them, the scope points sit behind a small mutex.
#pragma once

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace audio::pcm {

// What the meters took from one RTP payload.
struct BlockResult {
  // Largest |sample| of the payload, −1.0..1.0 scale.
  float peak_l = 0.0f;
  float peak_r = 0.0f;
  // LUFS, when a 100 ms step of the momentary window ended in the payload
  // (the last of them).
  std::optional<float> momentary;
  // LUFS; NaN while there is no gated block.
  float integrated = std::numeric_limits<float>::quiet_NaN();
  // When enough frames were gathered for a new value.
  std::optional<float> corr;
  // The payload's scope points; they stay valid until the processor's next
  // payload.
  std::span<const float> scope_l;
  std::span<const float> scope_r;
};

struct Levels {
  // Most scope points each list holds between two reads.
  static constexpr std::size_t SCOPE_MAX_POINTS = 512;

  std::mutex scope_mutex;
  std::vector<float> scope_l;  // guarded by scope_mutex
  std::vector<float> scope_r;  // guarded by scope_mutex

  // Largest |sample| since the last read, −1.0..1.0 scale.
  std::atomic<float> peak_l{0.0f};
  std::atomic<float> peak_r{0.0f};
  std::atomic<float> corr{0.0f};
  // LUFS; −120 for silence.
  std::atomic<float> momentary{-120.0f};
  // LUFS; NaN while there is no gated block.
  std::atomic<float> integrated{std::numeric_limits<float>::quiet_NaN()};
  // Set by reset_loudness; the receive thread clears the integrated
  // measurement at its next datagram.
  std::atomic<bool> reset{false};

  // Raises a peak to `value` when that is larger (compare-and-swap, so a
  // reader's exchange with 0.0 never loses a peak).
  static void raise(std::atomic<float>& peak, float value) {
    float old = peak.load(std::memory_order_relaxed);
    while (value > old && !peak.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
    }
  }

  // Publishes one payload's results (the receive thread): peaks raised,
  // the payload's scope points appended while both lists stay within
  // SCOPE_MAX_POINTS (else dropped whole), the loudness and correlation
  // values stored.
  void publish(const BlockResult& block) {
    raise(peak_l, block.peak_l);
    raise(peak_r, block.peak_r);
    if (block.momentary.has_value()) momentary.store(*block.momentary, std::memory_order_relaxed);
    if (!block.scope_l.empty()) {
      std::lock_guard lock(scope_mutex);
      if (scope_l.size() + block.scope_l.size() <= SCOPE_MAX_POINTS) {
        scope_l.insert(scope_l.end(), block.scope_l.begin(), block.scope_l.end());
        scope_r.insert(scope_r.end(), block.scope_r.begin(), block.scope_r.end());
      }
    }
    integrated.store(block.integrated, std::memory_order_relaxed);
    if (block.corr.has_value()) corr.store(*block.corr, std::memory_order_relaxed);
  }

  // Both scope lists (left, right), leaving two empty lists behind.
  std::pair<std::vector<float>, std::vector<float>> take_scope() {
    std::lock_guard lock(scope_mutex);
    return {std::exchange(scope_l, {}), std::exchange(scope_r, {})};
  }
};

}  // namespace audio::pcm

namespace audio {
using pcm::Levels;
}
