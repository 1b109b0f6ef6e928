/*
 * Moves samples from one writing thread to one reading thread through two indices. The producer
 * fills a slot and then publishes it by advancing head_; the consumer copies the slot out and then
 * hands it back by advancing tail_. Each end also keeps a cached copy of the other's index.
 */
#include "audio/ring.h"

#include <algorithm>

namespace audio {

std::size_t ring_capacity(std::uint32_t sample_rate) {
  // 48000 Hz gives 19200 values; 8000 Hz gives 3200, which the next line raises to 8192.
  const std::uint64_t values = std::uint64_t{std::min(sample_rate, MAX_SAMPLE_RATE)} * 400 / 1000;
  return static_cast<std::size_t>(std::max<std::uint64_t>(values, 8192));
}

SampleRing::SampleRing(std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), slots_(capacity_ + 1), data_(std::make_unique<float[]>(slots_)) {}

std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity) {
  auto ring = std::make_shared<SampleRing>(capacity);
  return {RingProducer(ring), RingConsumer(ring)};
}

RingProducer::RingProducer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

std::size_t RingProducer::capacity() const { return ring_ ? ring_->capacity_ : 0; }

bool RingProducer::push(float value) {
  if (!ring_) return false;
  SampleRing& r = *ring_;
  const std::size_t head = r.head_.load(std::memory_order_relaxed);
  const std::size_t next = r.next(head);
  // A stale cached tail can make the ring look full but not emptier than it is, so the shared
  // index is read just when the cached one says full.
  if (next == cached_tail_) {
    cached_tail_ = r.tail_.load(std::memory_order_acquire);
    if (next == cached_tail_) return false;
  }
  r.data_[head] = value;
  // Release order makes the sample visible before the index that announces it.
  r.head_.store(next, std::memory_order_release);
  return true;
}

RingConsumer::RingConsumer(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}

std::size_t RingConsumer::capacity() const { return ring_ ? ring_->capacity_ : 0; }

bool RingConsumer::pop(float& value) {
  if (!ring_) return false;
  SampleRing& r = *ring_;
  const std::size_t tail = r.tail_.load(std::memory_order_relaxed);
  if (tail == cached_head_) {
    cached_head_ = r.head_.load(std::memory_order_acquire);
    if (tail == cached_head_) return false;
  }
  value = r.data_[tail];
  r.tail_.store(r.next(tail), std::memory_order_release);
  return true;
}

std::size_t RingConsumer::pop_or_silence(std::span<float> out) {
  if (!ring_) {
    std::fill(out.begin(), out.end(), 0.0f);
    return 0;
  }
  SampleRing& r = *ring_;
  const std::size_t tail = r.tail_.load(std::memory_order_relaxed);
  cached_head_ = r.head_.load(std::memory_order_acquire);
  // With 9 slots, tail 7 and head 2 the data has wrapped: 2 + 9 - 7 = 4 values are held. If out
  // has room, slots 7 and 8 are copied, then 0 and 1, and the tail becomes 11 - 9 = 2.
  const std::size_t held = cached_head_ >= tail ? cached_head_ - tail : cached_head_ + r.slots_ - tail;
  const std::size_t n = std::min(held, out.size());
  // At most two stretches: up to the end of the storage, then from its start.
  const std::size_t first = std::min(n, r.slots_ - tail);
  std::copy_n(r.data_.get() + tail, first, out.data());
  std::copy_n(r.data_.get(), n - first, out.data() + first);
  const std::size_t moved = tail + n;
  r.tail_.store(moved >= r.slots_ ? moved - r.slots_ : moved, std::memory_order_release);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), 0.0f);
  return n;
}

}  // namespace audio
