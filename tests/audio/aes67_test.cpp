/*
 * Checks where the payload of an RTP datagram starts, using a table of built datagrams and
 * expected offsets. An offset at or past the end must give nullopt, as must an empty datagram or a
 * version other than 2.
 */
#include "audio/aes67.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// A datagram of `size` bytes: first byte `b0`, bytes 14-15 the extension
// length word, everything else zero.
std::vector<std::uint8_t> datagram(std::uint8_t b0, std::size_t size, std::uint16_t ext_words = 0,
                                   std::size_t ext_at = 12) {
  std::vector<std::uint8_t> d(size, 0);
  if (size > 0) d[0] = b0;
  // Without room for the whole extension header the length word is left out: with 15 bytes, 12 + 4
  // = 16 does not fit, so ext_words has no effect.
  if (size >= ext_at + 4) {
    d[ext_at + 2] = static_cast<std::uint8_t>(ext_words >> 8);
    d[ext_at + 3] = static_cast<std::uint8_t>(ext_words);
  }
  return d;
}

TEST(RtpPayload, HeaderSkipping) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> dgram;
    std::optional<std::size_t> offset;
  };
  // In the row with 0x91, the extension bit is set and CC is 1: 12 + 4 for the CSRC, 4 for the
  // extension header and 2 × 4 for its words give 28.
  const Case cases[] = {
      {"fixed header only, no payload", datagram(0x80, 12), std::nullopt},
      {"fixed header and one byte", datagram(0x80, 13), 12},
      {"CC = 2", datagram(0x82, 300), 20},
      {"CC = 2 covering the datagram", datagram(0x82, 20), std::nullopt},
      {"CC = 15", datagram(0x8F, 300), 72},
      {"extension of one word", datagram(0x90, 300, 1), 20},
      {"extension header incomplete (15 bytes)", datagram(0x90, 15, 1), 12},
      {"extension after CSRCs", datagram(0x91, 300, 2, 16), 28},
      {"extension longer than the datagram", datagram(0x90, 100, 0xFFFF), std::nullopt},
      {"padding, marker, payload type ignored", datagram(0xA0, 30), 12},
      {"last version-2 byte", datagram(0xBF, 400, 0, 72), 76},
      {"empty", {}, std::nullopt},
      {"version 0", datagram(0x00, 300), std::nullopt},
      {"version 1", datagram(0x40, 300), std::nullopt},
      {"version 3", datagram(0xC0, 300), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(audio::aes67::payload_offset(c.dgram), c.offset) << c.what;
}

}  // namespace
