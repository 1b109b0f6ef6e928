// Lock-free single-producer single-consumer ring of f32 samples with a fixed
// capacity, the only link between the receive thread and the output
// device's render callback. Neither end takes a lock, waits or allocates.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <utility>

namespace audio {

class SampleRing;

// The sample rates the monitor plays, in Hz.
inline constexpr std::uint32_t MIN_SAMPLE_RATE = 8000;
inline constexpr std::uint32_t MAX_SAMPLE_RATE = 384000;

// Ring capacity in values for a stream of `sample_rate` Hz: 400 ms of mono
// samples (200 ms of stereo frames), at least 8192. A rate above
// MAX_SAMPLE_RATE counts as that rate, so no rate sizes a larger ring.
std::size_t ring_capacity(std::uint32_t sample_rate);

// The writing end; owned by one thread at a time.
class RingProducer {
 public:
  RingProducer() = default;

  // False (and the value dropped) when the ring is full.
  bool push(float value);
  // Both values of a stereo frame published together, or neither when fewer
  // than two slots are free: the reader never sees half a frame, so a full
  // ring or a reader that catches up mid-frame cannot swap the channels.
  inline bool push_pair(float left, float right);

  std::size_t capacity() const;
  explicit operator bool() const { return ring_ != nullptr; }

 private:
  friend std::pair<RingProducer, class RingConsumer> make_ring(std::size_t capacity);
  explicit RingProducer(std::shared_ptr<SampleRing> ring);
  std::shared_ptr<SampleRing> ring_;
  std::size_t cached_tail_ = 0;
};

// The reading end; owned by one thread at a time (the render callback).
class RingConsumer {
 public:
  RingConsumer() = default;

  // False when the ring is empty.
  bool pop(float& value);
  // Fills `out` in order with popped values; slots that find the ring empty
  // get 0.0. Returns how many values were popped.
  std::size_t pop_or_silence(std::span<float> out);

  std::size_t capacity() const;
  explicit operator bool() const { return ring_ != nullptr; }

 private:
  friend std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity);
  explicit RingConsumer(std::shared_ptr<SampleRing> ring);
  std::shared_ptr<SampleRing> ring_;
  std::size_t cached_head_ = 0;
};

// A ring holding up to `capacity` values (at least 1), split into its two
// ends. The storage lives until both ends are gone.
std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity);

// Storage shared by the two ends. Indices run over capacity + 1 slots, so a
// full ring and an empty one differ without a shared counter.
class SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);

 private:
  friend class RingProducer;
  friend class RingConsumer;

  std::size_t next(std::size_t i) const { return i + 1 == slots_ ? 0 : i + 1; }

  std::size_t capacity_;
  std::size_t slots_;
  std::unique_ptr<float[]> data_;
  // Written by the producer only.
  alignas(64) std::atomic<std::size_t> head_{0};
  // Written by the consumer only.
  alignas(64) std::atomic<std::size_t> tail_{0};
};

// Inline: called once per frame from the metering loop.
inline bool RingProducer::push_pair(float left, float right) {
  if (!ring_) return false;
  SampleRing& r = *ring_;
  const std::size_t head = r.head_.load(std::memory_order_relaxed);
  const std::size_t second = r.next(head);
  const std::size_t after = r.next(second);
  if (second == cached_tail_ || after == cached_tail_) {
    cached_tail_ = r.tail_.load(std::memory_order_acquire);
    if (second == cached_tail_ || after == cached_tail_) return false;
  }
  r.data_[head] = left;
  r.data_[second] = right;
  r.head_.store(after, std::memory_order_release);
  return true;
}

}  // namespace audio
