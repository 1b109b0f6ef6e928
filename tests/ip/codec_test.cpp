// Codec texts as discovery writes them, and the sample width the monitor
// reads back from each.
#include "ip/codec.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace codec = ip::codec;

// The writers and sample_width() must change together: a new wording that the reader does not know
// would lose the width. An empty text and "AES67 / SDP" name no format and count as 24-bit, while
// an unknown format such as AM824 gives no width. Matching is case-sensitive, so "l24" gives none.
TEST(Codec, EveryWrittenTextReadsBackItsSampleWidth) {
  struct Case {
    std::string text;
    std::string want;
    // Bytes per sample, so L24 gives 24 / 8 = 3; empty when the text gives no width.
    std::optional<unsigned> width;
  };
  const std::vector<Case> cases = {
      {codec::aes67("L24"), "L24 (AES67)", 3},
      {codec::aes67("L16"), "L16 (AES67)", 2},
      {codec::aes67("L32"), "L32 (AES67)", 4},
      {codec::aes67(""), "AES67 / SDP", 3},
      {codec::aes67("AM824"), "AM824 (AES67)", std::nullopt},
      {codec::ravenna("L24"), "L24 (RAVENNA)", 3},
      {codec::dante(16), "L16 (Dante)", 2},
      {codec::dante(24), "L24 (Dante)", 3},
      {codec::dante(32), "L32 (Dante)", 4},
      {codec::dante(0), "L24 (Dante)", 3},
      {std::string(codec::LIVEWIRE_SOURCE), "L24 (Livewire)", 3},
      {std::string(codec::LIVEWIRE_DESTINATION), "Livewire (Axia) \u00B7 Destination", std::nullopt},
      {std::string(codec::DANTE_MDNS), "Dante \u00B7 mDNS", std::nullopt},
      {std::string(codec::RAVENNA_MDNS), "RAVENNA \u00B7 mDNS", std::nullopt},
      {"", "", 3},
      {"l24", "l24", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, c.want);
    EXPECT_EQ(codec::sample_width(c.text), c.width) << c.text;
  }
}
