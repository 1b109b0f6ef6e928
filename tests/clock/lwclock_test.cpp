// The Livewire clock packet reader and the MAC text.
#include "clock/lwclock.h"

#include <gtest/gtest.h>

#include <vector>

#include "clock/frames.h"

namespace lwclock = survane::clock::lwclock;

TEST(LwClock, ReadsPriorityHwidAndMac) {
  const lwclock::Mac mac{0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD};
  // The 60 bytes go past the 36 that are enough for parse(), so trailing bytes must not upset it.
  // The halves of 0x1234 differ, so a swapped read would show as 0x3412.
  auto bytes = clocktest::lw_clock(3, 0x1234, mac, 60);
  // Bytes 0 to 26 are not looked at.
  std::fill(bytes.begin(), bytes.begin() + lwclock::OFF_PRIORITY, std::uint8_t{0xEE});
  const auto p = lwclock::parse(bytes);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->priority, 3);
  EXPECT_EQ(p->hwid, 0x1234);
  EXPECT_EQ(p->mac, mac);
}

// 35 and 36 bytes sit on either side of the limit. Zero content is no reason to refuse.
TEST(LwClock, LengthLimit) {
  EXPECT_FALSE(lwclock::parse(std::vector<std::uint8_t>(35, 0)).has_value());
  EXPECT_FALSE(lwclock::parse({}).has_value());
  const auto p = lwclock::parse(std::vector<std::uint8_t>(36, 0));
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(*p, lwclock::Packet{});
}

// Bytes below 0x10 keep their leading zero, so 0x0A prints as 0A.
TEST(LwClock, MacText) {
  const std::pair<lwclock::Mac, const char*> cases[] = {
      {{0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD}, "00:0A:63:12:AB:CD"},
      {{0, 0, 0, 0, 0, 0}, "00:00:00:00:00:00"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FF:FF:FF:FF:FF:FF"},
  };
  for (const auto& [mac, text] : cases) EXPECT_EQ(lwclock::mac_str(mac), text);
}
