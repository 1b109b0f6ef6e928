#include "audio/ring.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(RingCapacity, FourHundredMillisecondsOfValuesAtLeast8192) {
  struct Case {
    std::uint32_t rate;
    std::size_t values;
  };
  const Case cases[] = {
      {48000, 19200},
      {96000, 38400},
      {44100, 17640},
      {16000, 8192},
      {20482, 8192},
      {20483, 8193},
      {0, 8192},
      {8, 8192},
      {384000, 153600},
      // a rate above the highest one played sizes no larger ring than it
      {384001, 153600},
      {4294967295u, 153600},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::ring_capacity(c.rate), c.values) << c.rate;
}

TEST(SampleRing, FullDropsEmptyFailsOrderKept) {
  auto [tx, rx] = audio::make_ring(4);
  EXPECT_EQ(tx.capacity(), 4u);
  float v = -1.0f;
  EXPECT_FALSE(rx.pop(v));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(tx.push(static_cast<float>(i)));
  EXPECT_FALSE(tx.push(9.0f));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(rx.pop(v));
    EXPECT_EQ(v, static_cast<float>(i));
  }
  EXPECT_FALSE(rx.pop(v));
  // Wrapped indices keep working.
  for (int round = 0; round < 10; ++round) {
    EXPECT_TRUE(tx.push(static_cast<float>(round)));
    ASSERT_TRUE(rx.pop(v));
    EXPECT_EQ(v, static_cast<float>(round));
  }
}

TEST(SampleRing, PairIsWholeOrDropped) {
  auto [tx, rx] = audio::make_ring(5);
  EXPECT_TRUE(tx.push_pair(1.0f, 2.0f));
  EXPECT_TRUE(tx.push_pair(3.0f, 4.0f));
  EXPECT_TRUE(tx.push(5.0f));
  // Only one slot left: the frame is dropped whole, not split.
  EXPECT_FALSE(tx.push_pair(6.0f, 7.0f));
  float out[8];
  EXPECT_EQ(rx.pop_or_silence(out), 5u);
  const float want[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
}

// A reader racing the writer sees whole frames in order: left values are
// even, each right value is its left value + 1, frames are consecutive
// unless the full ring dropped some.
TEST(SampleRing, ConcurrentReaderSeesWholeFramesInOrder) {
  auto [tx, rx] = audio::make_ring(64);
  constexpr int FRAMES = 200000;
  std::thread writer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < FRAMES; ++i) {
      while (!tx.push_pair(static_cast<float>(2 * i), static_cast<float>(2 * i + 1))) {
        std::this_thread::yield();
      }
    }
  });
  std::vector<float> buf(6);
  int next = 0;
  while (next < FRAMES) {
    const std::size_t n = rx.pop_or_silence(buf);
    ASSERT_EQ(n % 2, 0u);
    for (std::size_t k = 0; k < n; k += 2) {
      ASSERT_EQ(buf[k], static_cast<float>(2 * next));
      ASSERT_EQ(buf[k + 1], static_cast<float>(2 * next + 1));
      ++next;
    }
    for (std::size_t k = n; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0.0f);
  }
  writer.join();
}

}  // namespace
