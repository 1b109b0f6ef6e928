// The decoders of clock discovery: identifiers, names and the detail rows
// the Clocks view shows, for PTP version 2 and 1 and the Livewire clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/discovery.h"
#include "clock/frames.h"
#include "model/time.h"

namespace discovery = survane::clock::discovery;
using model::ClockProtocol;
using model::DetailRows;

// Sets each field that has its own row to a known value and leaves the identity to the builder,
// whose default shows up as 001122FFFE334455.
TEST(PtpPacket, Version2AnnounceGivesTheGrandmaster) {
  clocktest::AnnounceFields f;
  f.domain = 0;
  f.priority1 = 100;
  f.priority2 = 110;
  f.clockClass = 6;
  f.clockAccuracy = 0x21;
  f.variance = 0x4E5D;
  f.stepsRemoved = 2;
  f.timeSource = 0x20;
  // The wall clock is read before and after the decode, so lastSeenMs can be checked without a
  // fixed time. Both bounds allow equality, as the whole decode may fall within one millisecond.
  const std::uint64_t before = model::wall_ms();
  const auto c = discovery::ptp_packet(clocktest::announce(f), "192.168.1.5", "en0");
  ASSERT_TRUE(c.has_value());
  // The identifier joins protocol, grandmaster identity, domain and interface. The sender's
  // address is not part of it and is checked separately as the source.
  EXPECT_EQ(c->id, "ptpv2:001122FFFE334455:0:en0");
  EXPECT_EQ(c->protocol, ClockProtocol::ptpv2);
  EXPECT_EQ(c->name, "GM 001122FFFE334455");
  EXPECT_EQ(c->domain, 0);
  EXPECT_EQ(c->source, "192.168.1.5");
  EXPECT_EQ(c->nic, "en0");
  EXPECT_GE(c->lastSeenMs, before);
  EXPECT_LE(c->lastSeenMs, model::wall_ms());
  // The rows are compared as a whole, so a missing, extra or reordered row fails as well as a
  // wrong value. Coded fields keep the raw number in front of its meaning.
  const DetailRows want = {
      {"Grandmaster", "001122FFFE334455"},
      {"Domain", "0"},
      {"Priority1", "100"},
      {"Priority2", "110"},
      {"Clock Class", "6 \u00B7 GM, primary ref (locked)"},
      {"Clock Accuracy", "0x21 \u00B7 100 ns"},
      {"Log Variance", "0x4E5D"},
      {"Steps Removed", "2"},
      {"Time Source", "0x20 \u00B7 GPS"},
      {"Source", "192.168.1.5"},
  };
  EXPECT_EQ(c->detail, want);
}

// Each case sets one field, keeps the builder's defaults for the rest, and checks only the row of
// that field.
TEST(PtpPacket, Version2RowFormats) {
  struct Case {
    clocktest::AnnounceFields f;
    const char* label;
    const char* value;
  };
  // A code without a known meaning keeps its number and gets a dash in place of the text. Hex
  // values are padded to the width of their field: clock accuracy 0x0A keeps two digits and
  // variance 1 becomes 0x0001.
  const Case cases[] = {
      {{.domain = 127}, "Domain", "127"},
      {{.clockClass = 0}, "Clock Class", "0 \u00B7 \u2014"},
      {{.clockClass = 135}, "Clock Class", "135 \u00B7 \u2014"},
      {{.clockClass = 255}, "Clock Class", "255 \u00B7 slave-only"},
      {{.clockAccuracy = 0x0A}, "Clock Accuracy", "0x0A \u00B7 \u2014"},
      {{.clockAccuracy = 0xFE}, "Clock Accuracy", "0xFE \u00B7 unknown"},
      {{.variance = 0x0001}, "Log Variance", "0x0001"},
      {{.variance = 0}, "Log Variance", "0x0000"},
      {{.stepsRemoved = 65535}, "Steps Removed", "65535"},
      {{.timeSource = 0x15}, "Time Source", "0x15 \u00B7 \u2014"},
      {{.timeSource = 0x00}, "Time Source", "0x00 \u00B7 \u2014"},
      {{.timeSource = 0xA0}, "Time Source", "0xA0 \u00B7 Internal oscillator"},
  };
  for (const auto& c : cases) {
    const auto clock = discovery::ptp_packet(clocktest::announce(c.f), "10.0.0.1", "eth0");
    ASSERT_TRUE(clock.has_value()) << c.label;
    // Without this flag a renamed or missing row would pass, because the loop below would then
    // compare nothing.
    bool found = false;
    for (const auto& [label, value] : clock->detail)
      if (label == c.label) {
        found = true;
        EXPECT_EQ(value, c.value) << c.label;
      }
    EXPECT_TRUE(found) << c.label;
  }
}

// One grandmaster heard on one interface in domains 0 and 3 must give two clocks, not one entry
// that the two keep overwriting.
TEST(PtpPacket, DomainIsPartOfTheIdentifier) {
  const auto a = discovery::ptp_packet(clocktest::announce({.domain = 0}), "10.0.0.1", "en0");
  const auto b = discovery::ptp_packet(clocktest::announce({.domain = 3}), "10.0.0.1", "en0");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->id, "ptpv2:001122FFFE334455:3:en0");
  EXPECT_EQ(b->domain, 3);
  EXPECT_NE(a->id, b->id);
}

// One entry point takes both PTP versions and tells them apart by the bytes alone. The table pins
// the shortest accepted lengths, 64 bytes for a version 2 Announce and 40 for version 1, each with
// a case one byte shorter. A version 2 Sync is refused although a version 1 Sync is taken.
TEST(PtpPacket, Dispatch) {
  const survane::clock::ptp::Uuid uuid{0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
  // Both variants change only the high half of a byte: minor version 1 turns 0x02 into 0x12, and
  // transportSpecific 1 turns the Announce type 0x0B into 0x1B. A decoder comparing the whole byte
  // would refuse them.
  auto v2_1588_2019 = clocktest::announce({.minorVersion = 1});
  auto v2_transport1 = clocktest::announce({.transportSpecific = 1});
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool taken;
  };
  const Case cases[] = {
      {"33 bytes of zero", std::vector<std::uint8_t>(33, 0), false},
      {"33 bytes beginning like version 1", clocktest::v1_message(0, "_DFLT", uuid, 33), false},
      {"63-byte Announce", clocktest::announce({.length = 63}), false},
      {"64-byte Announce", clocktest::announce({}), true},
      {"Announce of 0x12 (IEEE 1588-2019)", v2_1588_2019, true},
      {"Announce with transportSpecific 1 (0x1B)", v2_transport1, true},
      {"version 2 Sync", clocktest::announce({.messageType = 0x0, .length = 44}), false},
      {"version 2 Delay_Req", clocktest::announce({.messageType = 0x1, .length = 44}), false},
      {"version 2 Follow_Up", clocktest::announce({.messageType = 0x8, .length = 44}), false},
      {"version 1 Sync", clocktest::v1_message(0, "_DFLT", uuid), true},
      {"version 1 of 40 bytes", clocktest::v1_message(0, "_DFLT", uuid, 40), true},
      {"version 1 of 39 bytes", clocktest::v1_message(0, "_DFLT", uuid, 39), false},
      {"64 bytes of zero", std::vector<std::uint8_t>(64, 0), false},
      {"64 bytes of 0xFF", std::vector<std::uint8_t>(64, 0xFF), false},
  };
  // Only acceptance is checked here; the decoded contents are left to the other tests.
  for (const auto& c : cases)
    EXPECT_EQ(discovery::ptp_packet(c.bytes, "10.0.0.1", "en0").has_value(), c.taken) << c.what;
}

// Version 1 is identified by the sender's UUID, with the subdomain text where version 2 has its
// domain number. The numeric domain is therefore expected to be 0.
TEST(PtpPacket, Version1GivesItsSender) {
  const survane::clock::ptp::Uuid uuid{0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
  const auto c = discovery::ptp_packet(clocktest::v1_message(0, "STUDIO", uuid), "10.1.1.9", "en1");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->id, "ptpv1:001DC10A0B0C:STUDIO:en1");
  EXPECT_EQ(c->protocol, ClockProtocol::ptpv1);
  EXPECT_EQ(c->name, "PTPv1 001DC10A0B0C");
  EXPECT_EQ(c->domain, 0);
  EXPECT_EQ(c->source, "10.1.1.9");
  EXPECT_EQ(c->nic, "en1");
  const DetailRows want = {
      {"Clock UUID", "001DC10A0B0C"},
      {"Subdomain", "STUDIO"},
      {"Version", "PTPv1 (IEEE 1588-2002)"},
      {"Source", "10.1.1.9"},
  };
  EXPECT_EQ(c->detail, want);
}

TEST(PtpPacket, Version1DefaultSubdomainAndMessageTypes) {
  const survane::clock::ptp::Uuid uuid{0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
  const std::string want = "ptpv1:001DC10A0B0C:_DFLT:en0";
  // Sync and Delay_Req of one clock, and an empty or blank subdomain, all
  // name the same clock as "_DFLT".
  for (const auto& bytes : {clocktest::v1_message(0, "_DFLT", uuid), clocktest::v1_message(1, "_DFLT", uuid),
                            clocktest::v1_message(0, "", uuid), clocktest::v1_message(0, "    ", uuid)}) {
    const auto c = discovery::ptp_packet(bytes, "10.0.0.1", "en0");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->id, want);
    // The row must show the substituted name too, not just the identifier. The extra parentheses
    // keep the comma in the pair type from splitting the macro's arguments.
    EXPECT_EQ(c->detail.at(1), (std::pair<std::string, std::string>{"Subdomain", "_DFLT"}));
  }
}

// The identifier and name come from the sender's address, not from the MAC carried in the packet,
// which appears only as a row.
TEST(LwPacket, GivesTheClockMaster) {
  const auto c = discovery::lw_packet(clocktest::lw_clock(5, 0x0001, {0x00, 0x0A, 0x63, 0x12, 0xAB, 0xCD}),
                                      "192.168.2.10", "en0");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->id, "livewire:192.168.2.10:en0");
  EXPECT_EQ(c->protocol, ClockProtocol::livewire);
  EXPECT_EQ(c->name, "192.168.2.10");
  EXPECT_EQ(c->domain, 0);
  EXPECT_EQ(c->source, "192.168.2.10");
  EXPECT_EQ(c->nic, "en0");
  const DetailRows want = {
      {"Priority", "5"},
      {"HWID", "0x0001"},
      {"MAC", "00:0A:63:12:AB:CD"},
      {"Clock group", "239.192.255.2:7000"},
      {"Source", "192.168.2.10"},
  };
  EXPECT_EQ(c->detail, want);
}

// 36 bytes is the shortest packet accepted. Zero content is valid here, unlike for ptp_packet,
// which refuses 64 zero bytes.
TEST(LwPacket, AllZeroPacketAndLengthLimit) {
  EXPECT_FALSE(discovery::lw_packet(std::vector<std::uint8_t>(35, 0), "10.0.0.1", "en0").has_value());
  const auto c = discovery::lw_packet(std::vector<std::uint8_t>(36, 0), "10.0.0.1", "en0");
  ASSERT_TRUE(c.has_value());
  // Rows are read by position, so this relies on the order priority, HWID, MAC. Zero still prints
  // at full width for the last two.
  EXPECT_EQ(c->detail.at(0).second, "0");
  EXPECT_EQ(c->detail.at(1).second, "0x0000");
  EXPECT_EQ(c->detail.at(2).second, "00:00:00:00:00:00");
}
