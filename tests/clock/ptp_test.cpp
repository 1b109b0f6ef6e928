// The PTP readers: the version 2 Announce fields, the version 1 subdomain
// and sourceUuid, and the code texts of the Clocks view.
#include "clock/ptp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/frames.h"

namespace ptp = survane::clock::ptp;

namespace {

// An Announce as an IEEE 1588-2019 grandmaster sends it (minorVersionPTP 1).
const std::vector<std::uint8_t> ANNOUNCE_2019 = {
    0x0B, 0x12, 0x00, 0x40,  // transportSpecific 0, Announce; minorVersionPTP 1, versionPTP 2; length 64
    0x03, 0x00, 0x00, 0x00,  // domainNumber 3, minorSdoId 0, flagField 0
    0,    0,    0,    0,    0,    0,    0,    0,                 // correctionField
    0,    0,    0,    0,                                         // messageTypeSpecific
    0x02, 0x00, 0x5E, 0xFF, 0xFE, 0x10, 0x20, 0x30, 0x00, 0x01,  // sourcePortIdentity, port 1
    0x00, 0x00,                                                  // sequenceId
    0x05, 0x01,                                                  // controlField, logMessageInterval
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // originTimestamp
    0x00, 0x00,                                                  // currentUtcOffset
    0x00,                                                        // reserved
    0x64,                                                        // grandmasterPriority1 100
    0x06, 0x21, 0x4E, 0x5D,                          // clockClass 6, clockAccuracy 100 ns, offsetScaledLogVariance
    0x6E,                                            // grandmasterPriority2 110
    0x02, 0x00, 0x5E, 0xFF, 0xFE, 0x10, 0x20, 0x30,  // grandmasterIdentity
    0x00, 0x00,                                      // stepsRemoved
    0x20,                                            // timeSource GPS
};

// The same values as ANNOUNCE_2019, as input for the builder. Members not set here keep defaults
// that the byte table relies on too: transportSpecific 0, stepsRemoved 0 and the plain Announce
// length. A change to those defaults or to the table must be made on both sides.
clocktest::AnnounceFields fixture_fields() {
  clocktest::AnnounceFields f;
  f.minorVersion = 1;
  f.domain = 3;
  f.priority1 = 100;
  f.clockClass = 6;
  f.clockAccuracy = 0x21;
  f.variance = 0x4E5D;
  f.priority2 = 110;
  // announce() writes this identity twice, as sourcePortIdentity at offset 20 and as
  // grandmasterIdentity, which is why the table repeats the eight bytes.
  f.gm = {0x02, 0x00, 0x5E, 0xFF, 0xFE, 0x10, 0x20, 0x30};
  f.timeSource = 0x20;
  return f;
}

}  // namespace

TEST(Announce, FixtureReadsFieldByFieldAndMatchesTheTestBuilder) {
  const auto a = ptp::parse_announce(ANNOUNCE_2019);
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->domainNumber, 3);
  EXPECT_EQ(a->priority1, 100);
  EXPECT_EQ(a->clockClass, 6);
  EXPECT_EQ(a->clockAccuracy, 0x21);
  EXPECT_EQ(a->offsetScaledLogVariance, 0x4E5D);
  EXPECT_EQ(a->priority2, 110);
  EXPECT_EQ(ptp::hex_upper(a->grandmasterIdentity), "02005EFFFE102030");
  EXPECT_EQ(a->stepsRemoved, 0);
  EXPECT_EQ(a->timeSource, 0x20);
  // The builder the other tests use produces exactly this layout.
  EXPECT_EQ(clocktest::announce(fixture_fields()), ANNOUNCE_2019);
}

// The type and the version each sit in the low four bits of their byte. 0x1B & 0x0F is 0x0B, still
// an Announce, and 0x12 & 0x0F is 2, still version 2; the high halves must not decide.
TEST(Announce, WhichDatagramsAreTaken) {
  struct Case {
    const char* what;
    std::uint8_t byte0;
    std::uint8_t byte1;
    std::size_t length;
    bool taken;
  };
  const Case cases[] = {
      {"1588-2008 Announce", 0x0B, 0x02, 64, true},  {"1588-2019 Announce (minorVersionPTP 1)", 0x0B, 0x12, 64, true},
      {"transportSpecific 1", 0x1B, 0x02, 64, true}, {"Announce with a TLV", 0x0B, 0x02, 76, true},
      {"one byte short", 0x0B, 0x02, 63, false},     {"Sync", 0x00, 0x02, 64, false},
      {"Delay_Req", 0x01, 0x02, 64, false},          {"Follow_Up", 0x08, 0x02, 64, false},
      {"Management", 0x0D, 0x02, 64, false},         {"versionPTP 1", 0x0B, 0x01, 64, false},
      {"versionPTP 3", 0x0B, 0x03, 64, false},
  };
  for (const auto& c : cases) {
    // The builder also declares c.length as messageLength, so the 63-byte case is short in both
    // respects. The refused types keep a complete 64-byte Announce body, which leaves the type or
    // version as the sole ground for refusal.
    auto bytes = clocktest::announce({.length = c.length});
    bytes[0] = c.byte0;
    bytes[1] = c.byte1;
    EXPECT_EQ(ptp::parse_announce(bytes).has_value(), c.taken) << c.what;
  }
  EXPECT_FALSE(ptp::parse_announce({}).has_value());
}

// Two lengths matter: the bytes received and the messageLength declared in the header. Declaring
// 63 is refused although 64 bytes arrived, while declaring 76 with 64 received is taken, since the
// Announce body is complete in both counts.
TEST(Announce, ReadsInsideTheDeclaredMessageLength) {
  struct Case {
    const char* what;
    std::size_t datagram;
    std::uint16_t messageLength;
    bool taken;
  };
  const Case cases[] = {
      {"declared as sent", 64, 64, true},
      {"padding after the declared end", 80, 64, true},
      {"declared longer than the datagram", 64, 76, true},
      {"declared one byte short of the body", 64, 63, false},
      {"declared as the bare header", 64, 34, false},
      {"declared zero", 64, 0, false},
  };
  for (const auto& c : cases) {
    auto bytes = clocktest::announce({.length = c.datagram});
    // This has to follow announce(), which fills in the datagram size itself. In the padding case
    // it replaces 80 with 64.
    clocktest::put16(bytes, ptp::OFF_MESSAGE_LENGTH, c.messageLength);
    EXPECT_EQ(ptp::parse_announce(bytes).has_value(), c.taken) << c.what;
  }
}

// The fixture's stepsRemoved is 0 and reads the same in either byte order. Here a swapped read
// would turn 0x0001 into 0x0100 and 0x0102 into 0x0201.
TEST(Announce, MultiByteFieldsAreBigEndian) {
  auto f = fixture_fields();
  f.variance = 0x0001;
  f.stepsRemoved = 0x0102;
  const auto a = ptp::parse_announce(clocktest::announce(f));
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->offsetScaledLogVariance, 0x0001);
  EXPECT_EQ(a->stepsRemoved, 0x0102);
}

TEST(Version1, SubdomainAndUuid) {
  const ptp::Uuid uuid{0x00, 0x1D, 0xC1, 0x0A, 0x0B, 0x0C};
  struct Case {
    const char* what;
    // A std::string, not a const char*, so that a case can carry a zero inside: the length 5 given
    // for "ab\0cd" keeps the bytes after it, which the reader must then ignore.
    std::string field;  // raw bytes of the 16-byte subdomain field
    std::string subdomain;
  };
  // The builder pads short fields with zeros, so most cases end at the padding. The sixteen-letter
  // one fills the field and has no terminator, so the reader must stop at the field's end. Each
  // broken UTF-8 sequence here becomes one U+FFFD, written EF BF BD.
  const Case cases[] = {
      {"default clock", "_DFLT", "_DFLT"},
      {"named", "STUDIO-A", "STUDIO-A"},
      {"sixteen non-zero bytes are taken whole", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
      {"all zero", "", ""},
      {"only spaces", std::string(16, ' '), ""},
      {"trimmed at both ends", "  rack 4\t ", "rack 4"},
      {"no-break spaces are white space",
       "\xC2\xA0"
       "lab\xC2\xA0",
       "lab"},
      {"stops at the first zero", std::string("ab\0cd", 5), "ab"},
      {"invalid UTF-8 becomes U+FFFD", "x\xFFy", "x\xEF\xBF\xBDy"},
      {"cut sequence at the end", "caf\xC3", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    const auto r = ptp::parse_v1(clocktest::v1_message(0, c.field, uuid));
    // An empty subdomain is still a successful read, so the all-zero and all-space cases must
    // return a value too.
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->first, c.subdomain) << c.what;
    EXPECT_EQ(r->second, uuid) << c.what;
  }
}

TEST(Version1, WhichDatagramsAreTaken) {
  const ptp::Uuid uuid{1, 2, 3, 4, 5, 6};
  // 40 bytes suffice although the builder's default is 124; the 39-byte message is the same one
  // cut by its last byte.
  EXPECT_TRUE(ptp::parse_v1(clocktest::v1_message(0, "_DFLT", uuid, 40)).has_value());
  EXPECT_FALSE(ptp::parse_v1(clocktest::v1_message(0, "_DFLT", uuid, 39)).has_value());
  // Any messageType (byte 20): Sync, Delay_Req, Follow_Up, Management.
  for (std::uint8_t type : {0, 1, 2, 4, 0xFF})
    EXPECT_TRUE(ptp::parse_v1(clocktest::v1_message(type, "_DFLT", uuid)).has_value()) << int(type);
  // The version is a 16-bit number in bytes 0 and 1, and both count. This message reads 0x1001,
  // whose low byte alone would pass as version 1; the next one reads 0x0002.
  auto wrong0 = clocktest::v1_message(0, "_DFLT", uuid);
  wrong0[0] = 0x10;
  EXPECT_FALSE(ptp::parse_v1(wrong0).has_value());
  auto wrong1 = clocktest::v1_message(0, "_DFLT", uuid);
  wrong1[1] = 0x02;
  EXPECT_FALSE(ptp::parse_v1(wrong1).has_value());
}

TEST(Texts, ClockClass) {
  // The codes are int so that a failing case prints as a number; a uint8_t would be streamed as a
  // character. Codes without a text of their own, such as 5 next to 6, give an em dash.
  const std::pair<int, std::string_view> cases[] = {
      {6, "GM, primary ref (locked)"},
      {7, "GM, holdover"},
      {13, "GM (app-specific)"},
      {14, "GM (app holdover)"},
      {52, "degraded"},
      {58, "degraded"},
      {187, "degraded B"},
      {193, "degraded B"},
      {248, "default"},
      {255, "slave-only"},
      {0, "\u2014"},
      {5, "\u2014"},
      {135, "\u2014"},
      {200, "\u2014"},
      {165, "\u2014"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ptp::class_text(static_cast<std::uint8_t>(code)), text) << code;
}

TEST(Texts, ClockAccuracy) {
  // 0x1F and 0x2A are the neighbours of the run 0x20 to 0x29 and guard both its ends. 0xFE has its
  // own text, "unknown", which differs from the dash for codes with no entry.
  const std::pair<int, std::string_view> cases[] = {
      {0x20, "25 ns"},       {0x21, "100 ns"},     {0x22, "250 ns"},     {0x23, "1 \u00B5s"},
      {0x24, "2.5 \u00B5s"}, {0x25, "10 \u00B5s"}, {0x26, "25 \u00B5s"}, {0x27, "100 \u00B5s"},
      {0x28, "250 \u00B5s"}, {0x29, "1 ms"},       {0xFE, "unknown"},    {0x1F, "\u2014"},
      {0x2A, "\u2014"},      {0x31, "\u2014"},     {0x00, "\u2014"},     {0xFF, "\u2014"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(ptp::accuracy_text(static_cast<std::uint8_t>(code)), text) << code;
}

TEST(Texts, TimeSource) {
  // The match is on the whole byte, not its high half: 0x15 must not read as 0x10, nor 0x39 as
  // 0x30.
  const std::pair<int, std::string_view> cases[] = {
      {0x10, "Atomic clock"},
      {0x20, "GPS"},
      {0x30, "Terrestrial radio"},
      {0x40, "PTP"},
      {0x50, "NTP"},
      {0x60, "Hand-set"},
      {0x90, "Other"},
      {0xA0, "Internal oscillator"},
      {0x00, "\u2014"},
      {0x15, "\u2014"},
      {0x39, "\u2014"},
      {0xB0, "\u2014"},
      {0xF0, "\u2014"},
  };
  for (const auto& [code, text] : cases)
    EXPECT_EQ(ptp::time_source_text(static_cast<std::uint8_t>(code)), text) << code;
}
