// PCM metering against libebur128 on the same 60 s of stereo 24-bit noise
// in 1 ms datagrams (48 frames at 48 kHz), at the monitor's cadence:
// momentary every 100 ms, integrated after every datagram. The processor's
// figure holds all its work (decoding, peaks, correlation, K-weighting,
// gating, scope, ring push) plus the consumer side that keeps the ring and
// the scope lists from filling up (one ring drain per datagram, one scope
// read per 50 ms).
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdint>
#include <random>
#include <vector>

#include "audio/levels.h"
#include "audio/pcm.h"
#include "audio/ring.h"

namespace {

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t FRAMES_PER_DATAGRAM = 48;
constexpr std::size_t SECONDS = 60;
constexpr std::size_t DATAGRAMS = SECONDS * RATE / FRAMES_PER_DATAGRAM;
constexpr std::size_t DATAGRAM_BYTES = FRAMES_PER_DATAGRAM * 2 * 3;

struct Noise {
  std::vector<std::uint8_t> l24;   // big-endian payloads back to back
  std::vector<float> interleaved;  // the same samples as floats
};

const Noise& noise() {
  static const Noise n = [] {
    Noise out;
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::int32_t> d(-(1 << 21), (1 << 21) - 1);  // about −12 dBFS peak
    const std::size_t values = SECONDS * RATE * 2;
    out.l24.reserve(values * 3);
    out.interleaved.reserve(values);
    for (std::size_t i = 0; i < values; ++i) {
      const std::int32_t v = d(rng);
      const auto u = static_cast<std::uint32_t>(v);
      out.l24.push_back(static_cast<std::uint8_t>(u >> 16));
      out.l24.push_back(static_cast<std::uint8_t>(u >> 8));
      out.l24.push_back(static_cast<std::uint8_t>(u));
      out.interleaved.push_back(static_cast<float>(v) / 8388608.0f);
    }
    return out;
  }();
  return n;
}

void BM_PcmProcessor(benchmark::State& state) {
  const Noise& n = noise();
  float sink[FRAMES_PER_DATAGRAM * 2];
  for (auto _ : state) {
    auto proc = audio::pcm::PcmProcessor::create(2, 3, 0, 1, RATE);
    audio::Levels levels;
    auto [tx, rx] = audio::make_ring(audio::ring_capacity(RATE));
    for (std::size_t d = 0; d < DATAGRAMS; ++d) {
      const std::span<const std::uint8_t> payload(n.l24.data() + d * DATAGRAM_BYTES, DATAGRAM_BYTES);
      levels.publish(*proc.process(payload, tx));
      rx.pop_or_silence(sink);
      if (d % 50 == 49) benchmark::DoNotOptimize(levels.take_scope());
    }
    benchmark::DoNotOptimize(levels.integrated.load());
    benchmark::DoNotOptimize(levels.momentary.load());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * DATAGRAMS * FRAMES_PER_DATAGRAM));
}
BENCHMARK(BM_PcmProcessor)->Unit(benchmark::kMillisecond);

void BM_Libebur128(benchmark::State& state) {
  const Noise& n = noise();
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_M | EBUR128_MODE_I);
    double momentary = 0, integrated = 0;
    for (std::size_t d = 0; d < DATAGRAMS; ++d) {
      ebur128_add_frames_float(st, n.interleaved.data() + d * FRAMES_PER_DATAGRAM * 2, FRAMES_PER_DATAGRAM);
      if (d % 100 == 99) ebur128_loudness_momentary(st, &momentary);
      ebur128_loudness_global(st, &integrated);
    }
    benchmark::DoNotOptimize(momentary);
    benchmark::DoNotOptimize(integrated);
    ebur128_destroy(&st);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * DATAGRAMS * FRAMES_PER_DATAGRAM));
}
BENCHMARK(BM_Libebur128)->Unit(benchmark::kMillisecond);

// libebur128's bare frame intake: no loudness read at all.
void BM_Libebur128Intake(benchmark::State& state) {
  const Noise& n = noise();
  for (auto _ : state) {
    ebur128_state* st = ebur128_init(2, RATE, EBUR128_MODE_M | EBUR128_MODE_I);
    for (std::size_t d = 0; d < DATAGRAMS; ++d)
      ebur128_add_frames_float(st, n.interleaved.data() + d * FRAMES_PER_DATAGRAM * 2, FRAMES_PER_DATAGRAM);
    ebur128_destroy(&st);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * DATAGRAMS * FRAMES_PER_DATAGRAM));
}
BENCHMARK(BM_Libebur128Intake)->Unit(benchmark::kMillisecond);

}  // namespace
