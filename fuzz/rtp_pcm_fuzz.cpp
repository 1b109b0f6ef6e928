// One RTP datagram of the monitored stream: the header skip, then the
// L16/L24/L32 decoder and meters on the payload. The first bytes choose the
// stream's layout (channels, sample width, the two channels, the rate).
// Every sample handed to the output is a finite value in -1..1.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cmath>
#include <vector>

#include "audio/aes67.h"
#include "audio/levels.h"
#include "audio/pcm.h"
#include "audio/ring.h"
#include "fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const unsigned channels = fdp.ConsumeIntegralInRange<unsigned>(0, 64);
  const unsigned width = fdp.ConsumeIntegralInRange<unsigned>(0, 5);
  const unsigned left = fdp.ConsumeIntegralInRange<unsigned>(0, 70);
  const unsigned right = fdp.ConsumeIntegralInRange<unsigned>(0, 70);
  static constexpr std::array<std::uint32_t, 5> RATES{48000, 44100, 96000, 0, 1};
  const std::uint32_t rate = RATES[fdp.ConsumeIntegralInRange<std::size_t>(0, RATES.size() - 1)];
  const std::vector<std::uint8_t> datagram = fdp.ConsumeRemainingBytes<std::uint8_t>();

  const auto offset = audio::aes67::payload_offset(datagram);
  if (!offset.has_value()) return 0;
  FUZZ_CHECK(*offset < datagram.size());
  const std::vector<std::uint8_t> payload(datagram.begin() + static_cast<std::ptrdiff_t>(*offset), datagram.end());

  auto processor = audio::pcm::PcmProcessor::create(channels, width, left, right, rate);
  audio::pcm::Levels levels;
  auto [tx, rx] = audio::make_ring(8192);
  // Twice, so the meters carry state from one datagram to the next.
  for (int i = 0; i < 2; ++i)
    if (const auto block = processor.process(payload, tx)) levels.publish(*block);
  if (width >= 2 && width <= 4) {
    float v = 0;
    while (rx.pop(v)) FUZZ_CHECK(std::isfinite(v) && v >= -1.0f && v <= 1.0f);
    FUZZ_CHECK(levels.peak_l.load() <= 1.0f && levels.peak_r.load() <= 1.0f);
  }
  return 0;
}
