// Dante control messages: every builder against its byte layout, every
// parser against hand-made replies, including the short and hostile ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "wire.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace ruvo::wire;

Bytes hex(const std::string& text) {
  Bytes out;
  int nibble = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

// A copy of `b` with bytes from `at` replaced.
Bytes patched(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> v) {
  for (auto x : v) {
    if (at < b.size()) b[at] = x;
    ++at;
  }
  return b;
}

// A reply under construction: header with the length patched at the end.
struct Reply {
  Bytes b;
  Reply(std::uint16_t protocol, std::uint16_t opcode, std::uint16_t status = 0x0001, std::size_t size = 10) {
    b.assign(size, 0);
    be16(0, protocol);
    be16(4, 0x1234);
    be16(6, opcode);
    be16(8, status);
  }
  void be16(std::size_t at, std::uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = static_cast<std::uint8_t>(v >> 8);
    b[at + 1] = static_cast<std::uint8_t>(v);
  }
  void be32(std::size_t at, std::uint32_t v) {
    be16(at, static_cast<std::uint16_t>(v >> 16));
    be16(at + 2, static_cast<std::uint16_t>(v));
  }
  std::uint16_t text(const std::string& s) {  // appends s and NUL, returns its offset
    const auto at = static_cast<std::uint16_t>(b.size());
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return at;
  }
  Bytes done() {
    be16(2, static_cast<std::uint16_t>(b.size()));
    return b;
  }
};

TEST(WireBuild, FixedRequests) {
  struct Case {
    const char* what;
    Bytes got;
    std::string want;
  } cases[] = {
      {"channel count", build_get_channel_count(0x0102), "27FF 000A 0102 1000 0000"},
      {"device settings", build_get_device_settings(7), "27FF 000A 0007 1100 0000"},
      {"rx page 0", build_get_rx_channels(1, 0), "27FF 0010 0001 3000 0000 0001 0001 0000"},
      {"rx page 2", build_get_rx_channels(1, 2), "27FF 0010 0001 3000 0000 0001 0021 0000"},
      {"tx page 1", build_get_tx_channel_names(0xFFFF, 1), "27FF 0010 FFFF 2000 0000 0001 0011 0000"},
      {"unsubscribe 9", build_unsubscribe(3, 9), "27FF 0012 0003 3014 0000 00000001 00000009"},
      {"flow status ch 5", build_rx_flow_status_request(0x0A0B, 5),
       "2809 0022 0A0B 3600 0000000000000000 0001 0005 0001 000000000000 830283060310"},
      {"subscribe, empty names", build_subscribe(2, 4, "", ""),
       "27FF 0036 0002 3010 0000 02 01 0004 0034 0035" + std::string(34 * 2, '0') + "00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, hex(c.want)) << c.what;
}

TEST(WireBuild, SubscribeCarriesBothNames) {
  // Channel 5, transmit channel "ab" (2 bytes), device "dev" (3 bytes): 59 bytes.
  const Bytes m = build_subscribe(0x0042, 5, "ab", "dev");
  Bytes want = hex("27FF 003B 0042 3010 0000 02 01 00 05 0034 0037");
  want.resize(52, 0);
  for (char c : std::string("ab")) want.push_back(static_cast<std::uint8_t>(c));
  want.push_back(0);
  for (char c : std::string("dev")) want.push_back(static_cast<std::uint8_t>(c));
  want.push_back(0);
  EXPECT_EQ(m, want);
  // Only the low 8 bits of the channel go out.
  EXPECT_EQ(build_subscribe(1, 0x0105, "a", "b")[13], 0x05);
  EXPECT_EQ(build_subscribe(1, 0x0105, "a", "b")[12], 0x00);
}

TEST(WireBuild, SubscribeRefusesLongNames) {
  const std::string n31(31, 'x'), n32(32, 'x');
  EXPECT_EQ(build_subscribe(1, 1, n31, n31).size(), 54u + 62u);
  EXPECT_TRUE(build_subscribe(1, 1, n32, "d").empty());
  EXPECT_TRUE(build_subscribe(1, 1, "c", n32).empty());
}

TEST(WireBuild, BindForeignPatchesFourFields) {
  const Bytes stored = hex(
      "2809 0070 0001 3201 0000"
      "01 01 00 10 82 04 00 00 42 02 00 00 00 00 00 00"
      "00 00 00 01 00 00 00 00 00 68 00 00 00 00 00 00"
      "00 00 00 03 00 40 00 00 00 00 00 02 00 60 00 00"
      "00 00 00 00 00 00 10 00 00 0B C0 A8 02 32 00 00"
      "00 00 38 7A 7E 97 00 00 00 00 00 00 00 00 00 00"
      "00 00 00 00 00 00 00 01 00 02 00 00 01 00 08 02"
      "13 8C EF 46 21 0A");
  ASSERT_EQ(stored.size(), 112u);
  // The stored values themselves come back when written again.
  EXPECT_EQ(build_rx_flow_bind_foreign_request(1, 1, {192, 168, 2, 50}, {239, 70, 33, 10}, 5004), stored);

  Bytes want = stored;
  want[4] = 0x00;
  want[5] = 0x09;
  want[28] = 0x00;
  want[29] = 0x03;
  want[68] = 10, want[69] = 0, want[70] = 0, want[71] = 5;
  want[106] = 0x13, want[107] = 0x8C;
  want[108] = 0xEF, want[109] = 0x01, want[110] = 0x02, want[111] = 0x03;
  EXPECT_EQ(build_rx_flow_bind_foreign_request(9, 3, {10, 0, 0, 5}, {239, 1, 2, 3}, 5004), want);
}

TEST(WireParse, HeaderChecksOfEveryParser) {
  // Each bad header must be refused by every parser; list parsers keep
  // their list untouched.
  Reply good(PROTOCOL_CONTROL, OPCODE_CHANNEL_COUNT, 1, 24);
  Bytes ok = good.done();
  struct Case {
    const char* what;
    Bytes b;
  } bad[] = {
      {"9 bytes", Bytes(ok.begin(), ok.begin() + 9)},
      {"length 9", patched(ok, 2, {0, 9})},
      {"length above size", patched(ok, 2, {0, 25})},
  };
  for (const auto& c : bad) {
    channel_count cc;
    device_settings ds;
    rx_flow_status fs;
    std::vector<rx_channel_record> rx(1);
    std::vector<tx_channel_record> tx(2);
    EXPECT_FALSE(parse_channel_count(c.b.data(), c.b.size(), cc)) << c.what;
    EXPECT_FALSE(parse_device_settings(c.b.data(), c.b.size(), ds)) << c.what;
    EXPECT_FALSE(parse_rx_channels(c.b.data(), c.b.size(), rx)) << c.what;
    EXPECT_FALSE(parse_tx_channels(c.b.data(), c.b.size(), tx)) << c.what;
    EXPECT_FALSE(parse_rx_flow_status(c.b.data(), c.b.size(), fs)) << c.what;
    EXPECT_EQ(rx.size(), 1u);
    EXPECT_EQ(tx.size(), 2u);
  }
  channel_count cc;
  EXPECT_FALSE(parse_channel_count(nullptr, 24, cc));
  EXPECT_TRUE(parse_channel_count(ok.data(), ok.size(), cc));
  // Wrong opcode, and a control reply one byte short.
  Reply other(PROTOCOL_CONTROL, OPCODE_DEVICE_SETTINGS, 1, 24);
  Bytes o = other.done();
  EXPECT_FALSE(parse_channel_count(o.data(), o.size(), cc));
  Reply shortr(PROTOCOL_CONTROL, OPCODE_CHANNEL_COUNT, 1, 23);
  Bytes s = shortr.done();
  EXPECT_FALSE(parse_channel_count(s.data(), s.size(), cc));
}

TEST(WireParse, ChannelCountWords) {
  const Bytes m = hex("27FF 0018 0001 1000 0001 0011 0002 0003 0004 0005 0006 0007");
  channel_count c;
  ASSERT_TRUE(parse_channel_count(m.data(), m.size(), c));
  EXPECT_EQ(c.word0, 0x11);
  EXPECT_EQ(c.tx_count, 2);
  EXPECT_EQ(c.rx_count, 3);
  EXPECT_EQ(c.word3, 4);
  EXPECT_EQ(c.word4, 5);
  EXPECT_EQ(c.word5, 6);
  EXPECT_EQ(c.word6, 7);
}

TEST(WireParse, DeviceSettings) {
  // n = 3 with room for two entries only: the first two count.
  {
    // Two entries with their values after them; an unknown key is ignored.
    Reply r(PROTOCOL_CONTROL, OPCODE_DEVICE_SETTINGS, 1, 24);
    r.b[11] = 3;
    r.be16(12, 0x8020), r.be16(14, 24);
    r.be16(16, 0x8302), r.be16(18, 28);
    r.be16(20, 0x1234), r.be16(22, 24);
    r.be32(24, 48000);
    r.be32(28, 77);
    const Bytes m = r.done();
    ASSERT_EQ(m.size(), 32u);
    device_settings ds;
    ASSERT_TRUE(parse_device_settings(m.data(), m.size(), ds));
    EXPECT_EQ(ds.sample_rate, 48000u);
    EXPECT_EQ(ds.setting_8302, 77u);
  }
  {
    // n = 3 but the message ends after two entries (20 bytes): values are
    // out of range, and the entries' walk stops at 16 + 4*2 = 24 > 20.
    Reply r(PROTOCOL_CONTROL, OPCODE_DEVICE_SETTINGS, 1, 20);
    r.b[11] = 3;
    r.be16(12, 0x8204), r.be16(14, 16);  // value at 16..19: the second entry's bytes
    r.be16(16, 0x8205), r.be16(18, 9);   // offset below 10: skipped
    const Bytes m = r.done();
    device_settings ds;
    ASSERT_TRUE(parse_device_settings(m.data(), m.size(), ds));
    EXPECT_EQ(ds.setting_8204, 0x82050009u);
    EXPECT_EQ(ds.setting_8205, 0u);
  }
  {
    // A repeated key overwrites; a value that would pass the end is skipped.
    Reply r(PROTOCOL_CONTROL, OPCODE_DEVICE_SETTINGS, 1, 24);
    r.b[11] = 3;
    r.be16(12, 0x8020), r.be16(14, 24);
    r.be16(16, 0x8020), r.be16(18, 28);
    r.be16(20, 0x8020), r.be16(22, 30);  // 30 + 4 > 32: skipped
    r.be32(24, 44100);
    r.be32(28, 96000);
    const Bytes m = r.done();
    device_settings ds;
    ASSERT_TRUE(parse_device_settings(m.data(), m.size(), ds));
    EXPECT_EQ(ds.sample_rate, 96000u);
  }
  {
    // No entries: false.
    Reply r(PROTOCOL_CONTROL, OPCODE_DEVICE_SETTINGS, 1, 12);
    const Bytes m = r.done();
    device_settings ds;
    EXPECT_FALSE(parse_device_settings(m.data(), m.size(), ds));
  }
}

struct RxRec {
  std::uint16_t number;
  std::string name, tx_channel, tx_device;
  std::uint32_t rate;
  std::uint16_t status;
};

Bytes rx_reply(const std::vector<RxRec>& recs) {
  Reply r(PROTOCOL_CONTROL, OPCODE_RX_CHANNELS, 1, 12 + 20 * recs.size());
  r.b[10] = static_cast<std::uint8_t>(recs.size());
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::size_t at = 12 + 20 * i;
    r.be16(at, recs[i].number);
    r.be16(at + 12, 0x00AA);
    r.be16(at + 14, recs[i].status);
  }
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const std::size_t at = 12 + 20 * i;
    const auto rate_at = static_cast<std::uint16_t>(r.b.size());
    r.b.resize(r.b.size() + 4);
    r.be32(rate_at, recs[i].rate);
    r.be16(at + 4, rate_at);
    r.be16(at + 10, r.text(recs[i].name));
    if (!recs[i].tx_channel.empty()) r.be16(at + 6, r.text(recs[i].tx_channel));
    if (!recs[i].tx_device.empty()) r.be16(at + 8, r.text(recs[i].tx_device));
  }
  return r.done();
}

TEST(WireParse, RxChannelRecords) {
  const Bytes m = rx_reply({{1, "In 1", "Out 3", "stagebox", 48000, 0x0009}, {2, "In 2", "", "", 48000, 0}});
  std::vector<rx_channel_record> out;
  ASSERT_TRUE(parse_rx_channels(m.data(), m.size(), out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].number, 1);
  EXPECT_EQ(out[0].name, "In 1");
  EXPECT_EQ(out[0].tx_channel, "Out 3");
  EXPECT_EQ(out[0].tx_device, "stagebox");
  EXPECT_EQ(out[0].sample_rate, 48000u);
  EXPECT_EQ(out[0].word12, 0x00AA);
  EXPECT_EQ(out[0].status, 0x0009);
  EXPECT_EQ(out[1].tx_channel, "");
  EXPECT_EQ(out[1].tx_device, "");
}

TEST(WireParse, RxChannelWalkStops) {
  auto numbers = [](const std::vector<std::uint16_t>& nums) {
    std::vector<RxRec> recs;
    for (auto n : nums) recs.push_back({n, "c", "", "", 0, 0});
    const Bytes m = rx_reply(recs);
    std::vector<rx_channel_record> out;
    EXPECT_TRUE(parse_rx_channels(m.data(), m.size(), out));
    return out.size();
  };
  std::vector<std::uint16_t> n21, n70;
  for (std::uint16_t i = 1; i <= 21; ++i) n21.push_back(i);
  for (std::uint16_t i = 1; i <= 70; ++i) n70.push_back(i);
  struct Case {
    const char* what;
    std::vector<std::uint16_t> nums;
    std::size_t want;
  } cases[] = {
      {"gap 5 then 7", {5, 7}, 1}, {"number 0 first", {0, 1}, 0}, {"1025 ends", {1024, 1025}, 1},
      {"21 complete", n21, 21},    {"70 capped", n70, 64},
  };
  for (const auto& c : cases) EXPECT_EQ(numbers(c.nums), c.want) << c.what;

  // 14..31 bytes: true with an empty list; 13 bytes: false, list kept.
  std::vector<rx_channel_record> out(3);
  Reply r14(PROTOCOL_CONTROL, OPCODE_RX_CHANNELS, 1, 31);
  const Bytes m14 = r14.done();
  EXPECT_TRUE(parse_rx_channels(m14.data(), m14.size(), out));
  EXPECT_TRUE(out.empty());
  out.resize(3);
  Reply r13(PROTOCOL_CONTROL, OPCODE_RX_CHANNELS, 1, 13);
  const Bytes m13 = r13.done();
  EXPECT_FALSE(parse_rx_channels(m13.data(), m13.size(), out));
  EXPECT_EQ(out.size(), 3u);
}

TEST(WireParse, TextsByOffset) {
  Reply r(PROTOCOL_CONTROL, OPCODE_RX_CHANNELS, 1, 32);
  r.be16(12, 1);
  r.be16(12 + 6, 9);  // below 10: empty
  const std::uint16_t long_at = r.text(std::string(100, 'L'));
  r.be16(12 + 10, long_at);
  r.be16(12 + 4, 0xFFF0);                                  // value beyond the end: 0
  r.be16(12 + 8, static_cast<std::uint16_t>(r.b.size()));  // at the end: empty
  Bytes m = r.done();
  std::vector<rx_channel_record> out;
  ASSERT_TRUE(parse_rx_channels(m.data(), m.size(), out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].tx_channel, "");
  EXPECT_EQ(out[0].name, std::string(64, 'L'));
  EXPECT_EQ(out[0].sample_rate, 0u);
  EXPECT_EQ(out[0].tx_device, "");

  // A text without NUL before the end runs to the end.
  Bytes cut = m;
  cut.resize(long_at + 5);
  cut[2] = 0, cut[3] = static_cast<std::uint8_t>(cut.size());
  ASSERT_TRUE(parse_rx_channels(cut.data(), cut.size(), out));
  EXPECT_EQ(out[0].name, "LLLLL");
}

TEST(WireParse, TxChannelRecords) {
  Reply r(PROTOCOL_CONTROL, OPCODE_TX_CHANNEL_NAMES, 1, 12 + 8 * 4);
  const std::uint16_t nums[] = {1, 2, 3, 5};
  for (int i = 0; i < 4; ++i) {
    r.be16(12 + 8 * i, nums[i]);
    r.be16(12 + 8 * i + 4, 0x0100 + i);
  }
  const auto v = static_cast<std::uint16_t>(r.b.size());
  r.b.resize(r.b.size() + 4);
  r.be32(v, 0xDEADBEEF);
  r.be16(12 + 2, v);
  r.be16(12 + 6, r.text("Left"));
  r.be16(12 + 8 + 6, r.text("Right"));
  const Bytes m = r.done();
  std::vector<tx_channel_record> out;
  ASSERT_TRUE(parse_tx_channels(m.data(), m.size(), out));
  ASSERT_EQ(out.size(), 3u);  // 5 does not follow 3
  EXPECT_EQ(out[0].name, "Left");
  EXPECT_EQ(out[0].value, 0xDEADBEEFu);
  EXPECT_EQ(out[0].word4, 0x0100);
  EXPECT_EQ(out[1].name, "Right");
  EXPECT_EQ(out[1].value, 0u);
  EXPECT_EQ(out[2].name, "");

  // 150 records: capped at 128; a zero number ends the walk.
  Reply big(PROTOCOL_CONTROL, OPCODE_TX_CHANNEL_NAMES, 1, 12 + 8 * 150);
  for (int i = 0; i < 150; ++i) big.be16(12 + 8 * i, static_cast<std::uint16_t>(i + 1));
  Bytes b = big.done();
  ASSERT_TRUE(parse_tx_channels(b.data(), b.size(), out));
  EXPECT_EQ(out.size(), 128u);
  b[12 + 8 * 10] = 0, b[12 + 8 * 10 + 1] = 0;
  ASSERT_TRUE(parse_tx_channels(b.data(), b.size(), out));
  EXPECT_EQ(out.size(), 10u);
}

TEST(WireParse, RxFlowStatus) {
  Reply r(PROTOCOL_FLOW_CONTROL, OPCODE_RX_FLOW_STATUS, 1, 116);
  r.be32(24, 48000);
  r.be16(30, 24);
  r.be32(56, 0x01020304);
  r.b[72] = 0x7F;
  r.be16(96, 0x0A0B);
  r.be16(102, 5004);
  r.b[104] = 239, r.b[105] = 69, r.b[106] = 1, r.b[107] = 2;
  r.be16(108, 0x0C0D);
  const Bytes m = r.done();
  rx_flow_status fs;
  ASSERT_TRUE(parse_rx_flow_status(m.data(), m.size(), fs));
  EXPECT_EQ(fs.sample_rate, 48000u);
  EXPECT_EQ(fs.bit_depth, 24);
  EXPECT_EQ(fs.extra, 0x01020304u);
  EXPECT_EQ(fs.byte72, 0x7F);
  EXPECT_EQ(fs.word96, 0x0A0B);
  EXPECT_EQ(fs.port, 5004);
  EXPECT_EQ(fs.address, (std::array<std::uint8_t, 4>{239, 69, 1, 2}));
  EXPECT_EQ(fs.word108, 0x0C0D);

  struct Case {
    const char* what;
    Bytes b;
  } bad[] = {
      {"115 bytes", patched(Bytes(m.begin(), m.end() - 1), 2, {0, 115})},
      {"status 2", patched(m, 8, {0, 2})},
      {"control protocol", patched(m, 0, {0x27, 0xFF})},
      {"other opcode", patched(m, 6, {0x32, 0x01})},
  };
  for (const auto& c : bad) EXPECT_FALSE(parse_rx_flow_status(c.b.data(), c.b.size(), fs)) << c.what;
}

}  // namespace
