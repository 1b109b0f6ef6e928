// LWRP text handling: key values, the multicast address a destination
// stands for, the reply parser and the routing command.
#include "ip/livewire/lwrp.h"

#include <gtest/gtest.h>

namespace lw = ip::livewire;

TEST(LwrpQuoted, KeyValues) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  };
  // A quoted value runs to the closing quote, an unquoted one to the next space. With no closing
  // quote the value is read as unquoted and keeps its opening quote, giving "open with the quote
  // in front. A missing key and an empty value both yield an empty string, and the first of two
  // equal keys wins.
  const Case cases[] = {
      {R"(DST 1 NAME:"Studio A out" ADDR:"239.192.1.2")", "NAME:", "Studio A out"},
      {R"(DST 1 NAME:Studio A)", "NAME:", "Studio"},
      {R"(DST 1 NAME: x)", "NAME:", ""},
      {R"(DST 1 NAME:)", "NAME:", ""},
      {R"(DST 1 NAME:"open quote)", "NAME:", "\"open"},
      {R"(DST 1 ADDR:"")", "ADDR:", ""},
      {R"(DST 1 ADDR:239.192.1.2 NAME:"a")", "ADDR:", "239.192.1.2"},
      {R"(DST 1)", "NAME:", ""},
      {R"(DST 1 NAME:"first" NAME:"second")", "NAME:", "first"},
  };
  for (const auto& c : cases) EXPECT_EQ(lw::lwrp_quoted(c.line, c.key), c.value) << c.line;
}

TEST(AddressMulticast, DottedQuadsChannelsAndJunk) {
  struct Case {
    const char* address;
    const char* multicast;
    std::uint32_t channel;
  };
  const Case cases[] = {
      {"239.192.1.2", "239.192.1.2", 258},
      {"258", "239.192.1.2", 258},
      {"+258", "239.192.1.2", 258},
      {"sip://239.192.1.2:5004", "239.192.1.2", 258},
      {"rtp://x://239.192.0.7/extra", "239.192.0.7", 7},
      {"239.192.200.1", "239.192.200.1", (200 & 0x7F) * 256 + 1},
      {"32769", "239.192.0.1", 1},  // channel numbers keep 15 bits
      {"", "", 0},
      {"studio.local", "", 0},
      // Four parts that are no IPv4 address stand for nothing.
      {"abc.def.1.2", "", 0},
      {"239.192.+1.2", "", 0},
      {"239.192.1.999", "", 0},
      {"-5", "", 0},
  };
  for (const auto& c : cases) {
    const auto [multicast, channel] = lw::address_multicast(c.address);
    EXPECT_EQ(multicast, c.multicast) << c.address;
    EXPECT_EQ(channel, c.channel) << c.address;
  }
}

TEST(ParseLwrpReply, DestinationLines) {
  // Lines that don't fit are skipped without failing the reply: number 0, a negative one, a
  // non-number, lower-case dst, a leading space, and a number too large for 32 bits. A plus sign
  // is accepted, as is a line ending in a bare newline.
  const std::string reply =
      "VER LWRP:1.4.2 DEVN:\"xNode\" SYSV:2.0\r\n"
      "DST 1 ADDR:\"239.192.1.2\" NAME:\"Studio A\"\r\n"
      "DST 2 NAME:Booth ADDR:258\r\n"
      "DST 3 ADDR:\"\"\r\n"
      "DST 4 239.192.0.9\n"
      "DST 0 ADDR:\"239.192.0.1\"\r\n"
      "DST -2 ADDR:\"239.192.0.1\"\r\n"
      "DST x ADDR:\"239.192.0.1\"\r\n"
      "dst 5 ADDR:\"239.192.0.1\"\r\n"
      " DST 6 ADDR:\"239.192.0.1\"\r\n"
      "DST +7 ADDR:\"rtp://239.192.0.3:5006\"\r\n"
      "DST 99999999999 ADDR:\"1\"\r\n"
      "END\r\n";
  const auto dests = lw::parse_lwrp_reply(reply);
  ASSERT_TRUE(dests);
  // Five lines survive. The address is kept as it was written, next to the multicast address
  // worked out from it: "258" stays "258" beside 239.192.1.2. DST 4 has no ADDR key, so its bare
  // address is taken.
  const std::vector<lw::Dest> want = {
      {"Studio A", "239.192.1.2", "239.192.1.2", 1, 258},
      {"Booth", "258", "239.192.1.2", 2, 258},
      {"", "", "", 3, 0},
      {"", "239.192.0.9", "239.192.0.9", 4, 9},
      {"", "rtp://239.192.0.3:5006", "239.192.0.3", 7, 3},
  };
  EXPECT_EQ(*dests, want);
}

TEST(ParseLwrpReply, NeedsVer) {
  EXPECT_FALSE(lw::parse_lwrp_reply("DST 1 ADDR:\"239.192.1.2\"\r\nEND\r\n"));
  EXPECT_FALSE(lw::parse_lwrp_reply(""));
  const auto empty = lw::parse_lwrp_reply("VER LWRP:1.0\r\nEND\r\n");
  // A VER line without destinations is a valid answer with an empty list, distinct from no answer
  // at all.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // Invalid UTF-8 in a name is replaced, not fatal.
  const auto bad = lw::parse_lwrp_reply("VER x\r\nDST 1 NAME:\"A\xff\" ADDR:\"239.192.0.1\"\r\n");
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->size(), 1u);
  // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The letter before the bad
  // byte survives.
  EXPECT_EQ(bad->at(0).name, "A\xEF\xBF\xBD");
}

// The text is built without a connection, so the exact bytes can be checked here, including the
// space after LOGIN and both line ends.
TEST(RouteCommand, BareAddressOnPort5004) {
  EXPECT_EQ(lw::route_command(3, "239.192.1.2", 5004), "LOGIN \r\nDST 3 ADDR:\"239.192.1.2\"\r\n");
  EXPECT_EQ(lw::route_command(3, "239.69.1.10", 5006), "LOGIN \r\nDST 3 ADDR:\"239.69.1.10:5006\"\r\n");
  EXPECT_EQ(lw::route_command(12, "", 5004), "LOGIN \r\nDST 12 ADDR:\"\"\r\n");
}

TEST(Route, RejectsBadArgumentsBeforeConnecting) {
  struct Case {
    const char* terminal;
    std::int32_t number;
    const char* stream;
    const char* error;
  };
  // The stream with a line break in it would put a second DST line on the wire, so it has to fail
  // as an address. The terminal must be a plain IPv4 address: a host name is not looked up, and a
  // port is not accepted. The last case has an empty stream, which is valid, so only the terminal
  // can be the cause.
  const Case cases[] = {
      {"10.0.0.1", 0, "239.192.1.2", "invalid destination port"},
      {"10.0.0.1", -1, "239.192.1.2", "invalid destination port"},
      {"10.0.0.1", 1, "239.192.1", "invalid stream ip"},
      {"10.0.0.1", 1, "239.192.1.2\r\nDST 2", "invalid stream ip"},
      {"node.local", 1, "239.192.1.2", "invalid socket address syntax"},
      {"10.0.0.1:93", 1, "", "invalid socket address syntax"},
  };
  for (const auto& c : cases) {
    const auto r = lw::route(c.terminal, c.number, c.stream, 5004);
    ASSERT_FALSE(r.has_value()) << c.terminal;
    EXPECT_EQ(r.error(), c.error);
  }
  // The query takes the same plain address, but reports failure as an empty result without a
  // message.
  EXPECT_FALSE(lw::query_lwrp("node.local").has_value());
}
