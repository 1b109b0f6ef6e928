// An RTSP answer to DESCRIBE, fed in the pieces a socket might deliver
// (the first byte picks the piece sizes). Fed whole or in pieces, the same
// bytes must give the same verdict and the same SDP.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "fuzz_util.h"
#include "ip/rtsp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  const std::size_t piece_max = fdp.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::vector<std::uint8_t> answer = fdp.ConsumeRemainingBytes<std::uint8_t>();
  const std::span<const std::uint8_t> all(answer);

  ip::rtsp::Response whole;
  const auto whole_fed = whole.feed(all);

  ip::rtsp::Response pieces;
  std::expected<void, std::string> pieces_fed;
  for (std::size_t at = 0; at < all.size() && pieces_fed.has_value();) {
    const std::size_t n = std::min(piece_max, all.size() - at);
    const std::vector<std::uint8_t> piece(all.begin() + static_cast<std::ptrdiff_t>(at),
                                          all.begin() + static_cast<std::ptrdiff_t>(at + n));
    pieces_fed = pieces.feed(piece);
    at += n;
  }
  FUZZ_CHECK(whole_fed.has_value() == pieces_fed.has_value());
  if (!whole_fed.has_value()) {
    FUZZ_CHECK(whole_fed.error() == pieces_fed.error());
    return 0;
  }
  FUZZ_CHECK(whole.complete() == pieces.complete());
  const auto a = whole.sdp();
  const auto b = pieces.sdp();
  FUZZ_CHECK(a.has_value() == b.has_value());
  if (a.has_value()) {
    FUZZ_CHECK(*a == *b);
    FUZZ_CHECK(a->starts_with("v=0"));
  }
  return 0;
}
