// Bounded big-endian reader and writer: every read or write that would pass
// the end is refused, and the failure sticks.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 01 | 02 03 | 04 05 06 07 | 08 09 0A 0B 0C 0D 0E 0F
const Bytes FIXTURE = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};

// `reads` runs against a fresh reader over FIXTURE and returns what it saw; `ok` and `position`
// are the reader's state afterwards.
struct ReadCase {
  std::string name;
  std::function<std::vector<std::uint64_t>(model::ByteReader&)> reads;
  std::vector<std::uint64_t> want;
  bool ok;
  std::size_t position;
};

}  // namespace

TEST(ByteReader, ReadsBigEndianAndRefusesToPassTheEnd) {
  const std::vector<ReadCase> cases = {
      {"fields in order",
       [](auto& r) {
         // Braces evaluate their items from left to right, so the reads happen in field order.
         // Plain function arguments would not promise that.
         return std::vector<std::uint64_t>{r.u8(), r.u16(), r.u32(), r.u64()};
       },
       {0x01, 0x0203, 0x04050607, 0x08090A0B0C0D0E0F},
       true,
       15},
      {"a field one byte too long fails and reads nothing",
       [](auto& r) {
         r.skip(13);
         // 13 of 15 bytes are used and two are left, so the 4-byte read gives 0 and the position
         // stays at 13.
         return std::vector<std::uint64_t>{r.u32(), r.position()};
       },
       {0, 13},
       false,
       13},
      {"the failure sticks though a shorter read would fit",
       [](auto& r) {
         r.skip(14);
         const auto a = r.u16();
         // One byte is left and would satisfy u8, but the refused u16 before it makes this read
         // give 0 as well.
         return std::vector<std::uint64_t>{a, r.u8()};
       },
       {0, 0},
       false,
       14},
      {"seek to a named offset, then read",
       [](auto& r) {
         r.seek(9);
         return std::vector<std::uint64_t>{r.u16()};
       },
       {0x0A0B},
       true,
       11},
      {"seek to the end is allowed, past it is not",
       [](auto& r) {
         r.seek(15);
         const auto ok_at_end = r.ok();
         // Offset 15 equals the size and is a valid place to stand; 16 fails and leaves the
         // position at 15.
         r.seek(16);
         return std::vector<std::uint64_t>{ok_at_end, r.ok()};
       },
       {1, 0},
       false,
       15},
      {"a declared length bounds later reads",
       [](auto& r) {
         r.skip(1);
         // The limit counts from the current position: 1 + 4 puts the end at 5. Two u16 reads use
         // it up, and the u8 is refused though the data goes on.
         r.limit(4);  // 02 03 04 05
         const auto a = r.u16();
         const auto b = r.u16();
         return std::vector<std::uint64_t>{a, b, r.remaining(), r.u8()};
       },
       {0x0203, 0x0405, 0, 0},
       false,
       5},
      {"a declared length longer than what is left fails",
       [](auto& r) {
         r.skip(10);
         // Only 15 - 10 = 5 bytes are left, so a limit of 6 is itself the failure and the next
         // read gives 0.
         r.limit(6);
         return std::vector<std::uint64_t>{r.u8()};
       },
       {0},
       false,
       10},
      {"bytes in place, and none when too few are left",
       [](auto& r) {
         const auto b = r.bytes(3);
         // 12 bytes are left, so 13 are refused with an empty result. After that rest() is empty
         // too, although the position is still 3.
         const auto c = r.bytes(13);
         return std::vector<std::uint64_t>{b.size(), b.empty() ? 0u : b[2], c.size(), r.rest().size()};
       },
       {3, 0x03, 0, 0},
       false,
       3},
      {"widths 1 to 8 only",
       [](auto& r) {
         const auto three = r.uint(3);
         // 12 bytes are left, so it is the width of 9 that is refused, not the length.
         return std::vector<std::uint64_t>{three, r.uint(9)};
       },
       {0x010203, 0},
       false,
       3},
  };
  for (const auto& c : cases) {
    model::ByteReader r(FIXTURE);
    EXPECT_EQ(c.reads(r), c.want) << c.name;
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    EXPECT_EQ(r.position(), c.position) << c.name;
  }
}

TEST(ByteReader, EmptyDataRefusesEveryRead) {
  model::ByteReader r(std::span<const std::uint8_t>{});
  EXPECT_EQ(r.u8(), 0);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(r.rest().empty());
}

TEST(ByteWriter, WritesBigEndianAndPatchesWhatItWrote) {
  std::array<std::uint8_t, 12> buf{};
  model::ByteWriter w(buf);
  w.u8(0xAB);
  w.be16(0);  // patched below
  w.be32(0x01020304);
  w.text("OK");
  w.zeros(1);
  // The offset counts from the start of the buffer: 1 is just after the u8, where be16 left its
  // placeholder.
  w.patch16(1, 0xBEEF);
  ASSERT_TRUE(w.ok());
  const Bytes want = {0xAB, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04, 'O', 'K', 0x00};
  EXPECT_EQ(Bytes(w.written().begin(), w.written().end()), want);

  // Two bytes left: a 4-byte field does not fit, and nothing after it is
  // written even when it would.
  w.be32(0xFFFFFFFF);
  w.u8(0x77);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.size(), 10u);
  // Still the initial zero: the refused be32 left no partial bytes, and the later u8 did not land
  // here.
  EXPECT_EQ(buf[10], 0x00);
}

TEST(ByteWriter, PatchOnlyOverWrittenBytes) {
  // be32 writes bytes 0 to 3. A patch at 2 covers 2 and 3 and fits; at 3 it would reach byte 4,
  // which is inside the buffer but not yet written, so it fails.
  const std::vector<std::pair<std::size_t, bool>> cases = {{0, true}, {2, true}, {3, false}, {4, false}};
  for (const auto& [offset, ok] : cases) {
    std::array<std::uint8_t, 8> buf{};
    model::ByteWriter w(buf);
    w.be32(0);
    w.patch16(offset, 0x1234);
    EXPECT_EQ(w.ok(), ok) << offset;
  }
}
