// Livewire advertisement reading: the item walker, the name cleaner, the
// advertisement reader, and the request that asks nodes to advertise.
#include "ip/livewire/advert.h"

#include <gtest/gtest.h>

#include "advert_builder.h"

namespace lw = ip::livewire;
using lwtest::Block;
using lwtest::Bytes;

TEST(AdvertRequest, MatchesTheFixtureByteForByte) {
  const Bytes expected = {
      0x03, 0x00, 0x02, 0x07,              // header start
      0x00, 0x00, 0x10, 0x01,              // sequence 4097, big-endian
      0,    0,    0,    0,    0, 0, 0, 0,  // zero
      'R',  'E',  'A',  'D',               // block name
      0x00, 0x01,                          // one item
      'A',  'D',  'V',  'D',               // tag
      0x07,                                // type u8
      0x01,                                // value 1
  };
  // 4097 is 0x1001, so its big-endian bytes are 00 00 10 01, and a swapped byte order would show
  // in the comparison.
  const auto got = lw::build_request(4097);
  EXPECT_EQ(Bytes(got.begin(), got.end()), expected);
  // And the reverse: the walker reads the request's block back.
  lw::CmsgWalk walk(std::span<const std::uint8_t>(got).subspan(16));
  const auto item = walk.find(lw::tag("ADVD"), lw::T_U8);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->number, 1u);
}

TEST(CmsgWalk, ReadsEveryValueType) {
  Block b;
  b.u32("AAAA", 0xDEADBEEF)
      .u8("BBBB", 7)
      .u16("CCCC", 0x1234)
      .u64("DDDD", 0x0102030405060708ull)
      .text("EEEE", "hi")
      .raw_item("FFFF", lw::T_ARRAY16, {0x00, 0x02, 1, 2, 3, 4})
      .raw_item("GGGG", lw::T_ARRAY32, {0x00, 0x01, 1, 2, 3, 4})
      .raw_item("HHHH", lw::T_ARRAY64, {0x00, 0x01, 1, 2, 3, 4, 5, 6, 7, 8})
      .raw_item("IIII", lw::T_BYTES, {0x00, 0x01, 9})
      .block("JJJJ", Block("IN  ").u8("KKKK", 1));
  const auto bytes = b.bytes();
  lw::CmsgWalk walk(bytes);
  // Numeric items fill number and leave value empty. The other types fill value and leave number
  // at 0.
  struct Want {
    const char* tag;
    std::uint8_t type;
    std::uint64_t number;
    std::size_t value_size;
  };
  // For the array types the 16-bit field counts elements, not bytes: FFFF declares 2 elements of 2
  // bytes and yields 4 value bytes, HHHH declares 1 and yields 8. JJJJ is a whole nested block: 4
  // bytes of name, 2 of count, 5 of tag and type, 1 of value.
  const Want wants[] = {{"AAAA", 1, 0xDEADBEEF, 0}, {"BBBB", 7, 7, 0},
                        {"CCCC", 8, 0x1234, 0},     {"DDDD", 9, 0x0102030405060708ull, 0},
                        {"EEEE", 3, 0, 2},          {"FFFF", 4, 0, 4},
                        {"GGGG", 5, 0, 4},          {"HHHH", 10, 0, 8},
                        {"IIII", 2, 0, 1},          {"JJJJ", 6, 0, 4 + 2 + 5 + 1}};
  for (const auto& w : wants) {
    const auto item = walk.next();
    ASSERT_TRUE(item) << w.tag;
    // The trailing 0 makes five characters, the same shape as a four-letter string literal with
    // its terminator.
    EXPECT_EQ(item->tag, lw::tag({w.tag[0], w.tag[1], w.tag[2], w.tag[3], 0})) << w.tag;
    EXPECT_EQ(item->type, w.type) << w.tag;
    EXPECT_EQ(item->number, w.number) << w.tag;
    EXPECT_EQ(item->value.size(), w.value_size) << w.tag;
  }
  // All ten declared items have been read, so the walk has to end here without a fault.
  EXPECT_FALSE(walk.next());
}

TEST(CmsgWalk, StopsForGoodAtTheFirstFault) {
  struct Case {
    const char* what;
    Bytes block;
    int items_read;
  };
  // Puts one good item in the block and appends tail as raw bytes after it. Since tail bypasses
  // the builder's own count, declared decides whether the walker expects anything there. With 3
  // declared, the walk can't end merely because the count has been reached.
  auto after_one = [](const Bytes& tail, std::uint16_t declared) {
    auto b = Block().u8("GOOD", 1).declare(declared).bytes();
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  // Each tail breaks one rule. The text item claims 9 bytes where 1 is left, the u32 has 2 of its
  // 4 bytes, and the last block has 3 bytes where a header takes 6.
  const Case cases[] = {
      {"type 0", after_one({'X', 'X', 'X', 'X', 0, 1}, 3), 1},
      {"type 11", after_one({'X', 'X', 'X', 'X', 11, 1}, 3), 1},
      {"text longer than the block", after_one({'X', 'X', 'X', 'X', 3, 0x00, 0x09, 'a'}, 3), 1},
      {"u32 cut short", after_one({'X', 'X', 'X', 'X', 1, 0, 0}, 3), 1},
      {"length field cut short", after_one({'X', 'X', 'X', 'X', 3, 0}, 3), 1},
      {"fewer than 5 bytes left", after_one({'X', 'X', 'X', 'X'}, 3), 1},
      {"count smaller than the items", after_one(Block().u8("MORE", 1).bytes(), 1), 1},
      {"block shorter than its header", Bytes{'N', 'A', 'M'}, 0},
  };
  for (const auto& c : cases) {
    lw::CmsgWalk walk(c.block);
    int n = 0;
    while (walk.next()) ++n;
    EXPECT_EQ(n, c.items_read) << c.what;
    EXPECT_FALSE(walk.next()) << c.what << ": a walk that ended stays ended";
  }
}

TEST(CmsgWalk, ReadsAtMost512ItemsAndFindRestarts) {
  Block b;
  // Each item's value is its own index, so the number found later tells which item was hit.
  for (int i = 0; i < 600; ++i) b.u16("ITEM", static_cast<std::uint16_t>(i));
  b.u8("LAST", 1);
  // 601 items are present and 1000 are declared. Both exceed 512, so neither the count nor the end
  // of the data can explain a stop at 512.
  b.declare(1000);
  const auto bytes = b.bytes();
  lw::CmsgWalk walk(bytes);
  int n = 0;
  while (walk.next()) ++n;
  EXPECT_EQ(n, 512);
  EXPECT_FALSE(walk.find(lw::tag("LAST"), lw::T_U8)) << "item 601 lies beyond the cap";
  // The walk has already run to its end, yet find still returns item 0. It doesn't continue from
  // the current position.
  const auto first = walk.find(lw::tag("ITEM"), lw::T_U16);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 0u) << "find scans from the first item";
  EXPECT_FALSE(walk.find(lw::tag("ITEM"), lw::T_U32)) << "the type is part of the match";
}

TEST(CleanStr, KeepsPrintableAsciiUpToTheFirstZero) {
  struct Case {
    Bytes in;
    std::string out;
  };
  // Only trailing spaces are trimmed, and that happens after the cut at the zero: "a b " followed
  // by 0 becomes "a b". Bytes outside printable ASCII are dropped one by one, so the pair 0xC3
  // 0xA9 vanishes and "M", "i" and "x" close up to "Mix".
  const Case cases[] = {
      {{}, ""},
      {{'A', 'B', 0, 'C'}, "AB"},
      {{' ', ' ', 'S', 't', 'u', ' ', ' '}, "  Stu"},
      {{'M', 0x01, 'i', 0xC3, 0xA9, 'x', 0x7F}, "Mix"},
      {{0x01, 0x02, 0x1F}, ""},
      {{'a', ' ', 'b', ' ', 0, ' ', 'z'}, "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(lw::clean_str(c.in), c.out);
}

TEST(ParseAdvert, ReadsTerminalAndSources) {
  // The terminal values expected below are the defaults of TerminalDef, so changing a default
  // there means changing this test as well.
  lwtest::TerminalDef t;
  const auto d = lwtest::advert(t, {{.id = 7, .fsid = lwtest::quad(239, 192, 1, 2), .fast = 4, .name = "Mic 1"},
                                    {.id = 8, .fsid = std::nullopt, .fast = std::nullopt, .name = std::nullopt}});
  const auto ad = lw::parse_advert(d);
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->kind, 1);
  EXPECT_EQ(ad->inip.to_string(), "10.77.0.2");
  EXPECT_EQ(ad->request_port, 4010);
  EXPECT_EQ(ad->hwid, 0x1a2b);
  EXPECT_EQ(ad->version, 10u);
  EXPECT_EQ(ad->announced, 1);
  EXPECT_EQ(ad->terminal_name, "Studio Node");
  ASSERT_EQ(ad->sources.size(), 2u);
  EXPECT_EQ(ad->sources[0], (lw::Source{"Mic 1", "239.192.1.2", 7, 258, 8}));
  // A source with only an id is still reported. Its name and address are empty, and the last field
  // is 2 when there is no FAST item.
  EXPECT_EQ(ad->sources[1], (lw::Source{"", "", 8, 0, 2}));
}

TEST(ParseAdvert, EdgeCases) {
  const lwtest::TerminalDef t;
  const auto term = lwtest::terminal_block(t);
  const auto src = lwtest::source_block({.id = 1, .fsid = lwtest::quad(239, 192, 0, 9), .fast = 2, .name = "x"});
  // A lambda rather than one shared block, because the builder calls change the block in place and
  // each case needs a fresh one.
  auto top = [&] { return Block("ADVD"); };
  struct Case {
    const char* what;
    Bytes datagram;
    bool parsed;
    std::size_t sources;
  };
  Bytes short21 = lwtest::datagram(top().u8("ADVT", 1).block("TERM", term));
  // 16 header bytes plus 5 of the block, one short of the block's own 6-byte header.
  short21.resize(21);
  lwtest::TerminalDef no_inip = t;
  no_inip.inip = 0;
  // Rejection and a short source list are different outcomes. A bad header, ADVT or TERM rejects
  // the whole datagram, while a bad source block is just left out. The type 11 item ends the walk,
  // so S001 before it counts and S002 after it is lost, giving 1.
  const Case cases[] = {
      {"21 bytes", short21, false, 0},
      {"byte 2 is not 2", lwtest::datagram(top().u8("ADVT", 1).block("TERM", term), 3), false, 0},
      {"ADVT 3", lwtest::datagram(top().u8("ADVT", 3).block("TERM", term)), false, 0},
      {"no ADVT", lwtest::datagram(top().block("TERM", term)), false, 0},
      {"ADVT of type u16", lwtest::datagram(top().u16("ADVT", 1).block("TERM", term)), false, 0},
      {"second ADVT never looked at", lwtest::datagram(top().u8("ADVT", 9).u8("ADVT", 1).block("TERM", term)), false,
       0},
      {"no TERM", lwtest::datagram(top().u8("ADVT", 1).block("S001", src)), false, 0},
      {"TERM shorter than 6 bytes",
       lwtest::datagram(top().u8("ADVT", 1).raw_item("TERM", lw::T_BLOCK, {0x00, 0x03, 'a', 'b', 'c'})), false, 0},
      {"INIP 0", lwtest::datagram(top().u8("ADVT", 1).block("TERM", lwtest::terminal_block(no_inip))), false, 0},
      {"INIP missing", lwtest::datagram(top().u8("ADVT", 1).block("TERM", Block("TERM").u16("UDPC", 4010))), false, 0},
      {"ADVT 2 reads no sources", lwtest::datagram(top().u8("ADVT", 2).block("TERM", term).block("S001", src)), true,
       0},
      {"S000 is a source", lwtest::datagram(top().u8("ADVT", 1).block("TERM", term).block("S000", src)), true, 1},
      {"S12A and T123 are not",
       lwtest::datagram(top().u8("ADVT", 1).block("TERM", term).block("S12A", src).block("T123", src)), true, 0},
      {"source block shorter than 6 bytes",
       lwtest::datagram(top().u8("ADVT", 1).block("TERM", term).raw_item("S001", lw::T_BLOCK, {0x00, 0x02, 0, 0})),
       true, 0},
      {"type 11 hides what follows",
       lwtest::datagram(
           top().u8("ADVT", 1).block("TERM", term).block("S001", src).raw_item("JUNK", 11, {}).block("S002", src)),
       true, 1},
  };
  for (const auto& c : cases) {
    const auto ad = lw::parse_advert(c.datagram);
    EXPECT_EQ(ad.has_value(), c.parsed) << c.what;
    // The source count is compared only for datagrams that parsed.
    if (ad) {
      EXPECT_EQ(ad->sources.size(), c.sources) << c.what;
    }
  }
}

// INIP is item 601 of the block, past the 512 that are read, so the result is the same as for a
// missing INIP. ADVT 2 keeps sources out of the picture.
TEST(ParseAdvert, TerminalBlockReadForItsFirst512ItemsOnly) {
  Block term("TERM");
  for (int i = 0; i < 600; ++i) term.u8("PADD", 0);
  term.u32("INIP", lwtest::quad(10, 1, 1, 1));
  term.declare(1000);
  EXPECT_FALSE(lw::parse_advert(lwtest::datagram(Block("ADVD").u8("ADVT", 2).block("TERM", term))));
}

TEST(ParseAdvert, NamesAreCleaned) {
  lwtest::TerminalDef t;
  // The zero is appended as a char, because a zero inside the literal would end the string there.
  // Cleaning drops 0x01, cuts at the zero and trims the two spaces, which leaves "Node A".
  t.name = std::string("Node\x01 A  ") + '\0' + "junk";
  // A name made only of control characters cleans to an empty string, and the source itself stays
  // in the list.
  const auto ad = lw::parse_advert(lwtest::advert(t, {{.id = 3, .fsid = 1, .fast = 0, .name = "\x02\x03"}}));
  ASSERT_TRUE(ad);
  EXPECT_EQ(ad->terminal_name, "Node A");
  EXPECT_EQ(ad->sources.at(0).name, "");
}
