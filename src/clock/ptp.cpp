/*
 * Turns raw PTP datagrams into clock fields, and the numeric codes in them into display text.
 * parse_announce accepts only version 2 Announce messages and parse_v1 only version 1 messages, so
 * a datagram gives a result from at most one of them. Both check the size before reading, then
 * take the fields through a ByteReader whose ok() is tested once, before anything is returned. No
 * state is kept between calls.
 */
#include "clock/ptp.h"

#include <algorithm>

#include "model/bytes.h"
#include "model/json.h"
#include "model/text.h"

namespace survane::clock::ptp {
namespace {

constexpr std::string_view UNNAMED = "\u2014";

}  // namespace

bool is_version_2(std::span<const std::uint8_t> data) {
  // The size test comes first so that byte 1 exists when it is indexed. A byte of 0x12 gives 2
  // after the mask and passes.
  return data.size() >= MIN_LEN && (data[OFF_VERSION] & 0x0F) == VERSION_2;
}

std::optional<Announce> parse_announce(std::span<const std::uint8_t> data) {
  if (data.size() < ANNOUNCE_LEN || !is_version_2(data)) return std::nullopt;
  if ((data[OFF_MESSAGE_TYPE] & 0x0F) != MSG_ANNOUNCE) return std::nullopt;
  // The fields are read inside messageLength as well as inside the
  // datagram: bytes after the declared end (padding) are not the message's.
  model::ByteReader r(data);
  r.seek(OFF_MESSAGE_LENGTH);
  const std::uint16_t declared = r.u16();
  r.seek(0);
  // A declared length of 60 in a 64-byte datagram puts timeSource, at offset 63, out of reach, so
  // ok() fails below; a declared 100 is cut to 64.
  r.limit(std::min<std::size_t>(declared, data.size()));
  Announce a;
  r.seek(OFF_DOMAIN);
  a.domainNumber = r.u8();
  r.seek(OFF_PRIORITY1);
  // The reads from here to timeSource follow one another without a seek, covering offsets 47 to
  // 63, so their order and widths must match the wire layout.
  a.priority1 = r.u8();
  a.clockClass = r.u8();
  a.clockAccuracy = r.u8();
  a.offsetScaledLogVariance = r.u16();
  a.priority2 = r.u8();
  const auto gm = r.bytes(GM_IDENTITY_LEN);
  a.stepsRemoved = r.u16();
  a.timeSource = r.u8();
  if (!r.ok()) return std::nullopt;
  std::copy(gm.begin(), gm.end(), a.grandmasterIdentity.begin());
  return a;
}

std::optional<std::pair<std::string, Uuid>> parse_v1(std::span<const std::uint8_t> data) {
  model::ByteReader r(data);
  if (data.size() < V1_MIN_LEN || r.u16() != V1_VERSION) return std::nullopt;
  r.seek(V1_OFF_SUBDOMAIN);
  const auto field = r.bytes(V1_SUBDOMAIN_LEN);
  r.seek(V1_OFF_SOURCE_UUID);
  const auto source = r.bytes(V1_UUID_LEN);
  if (!r.ok()) return std::nullopt;
  // Without a zero byte, end equals field.end() and all 16 bytes are taken.
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  const std::string raw(field.begin(), end);
  Uuid uuid{};
  std::copy(source.begin(), source.end(), uuid.begin());
  return std::pair{std::string(model::text::trim_space(model::json::to_valid_utf8(raw))), uuid};
}

// The returned views point at string literals, so they stay valid for the life of the program.
std::string_view class_text(std::uint8_t clock_class) {
  switch (clock_class) {
    case 6: return "GM, primary ref (locked)";
    case 7: return "GM, holdover";
    case 13: return "GM (app-specific)";
    case 14: return "GM (app holdover)";
    case 52:
    case 58: return "degraded";
    case 187:
    case 193: return "degraded B";
    case 248: return "default";
    case 255: return "slave-only";
    default: return UNNAMED;
  }
}

std::string_view accuracy_text(std::uint8_t clock_accuracy) {
  switch (clock_accuracy) {
    case 0x20: return "25 ns";
    case 0x21: return "100 ns";
    case 0x22: return "250 ns";
    case 0x23: return "1 \u00B5s";
    case 0x24: return "2.5 \u00B5s";
    case 0x25: return "10 \u00B5s";
    case 0x26: return "25 \u00B5s";
    case 0x27: return "100 \u00B5s";
    case 0x28: return "250 \u00B5s";
    case 0x29: return "1 ms";
    case 0xFE: return "unknown";
    default: return UNNAMED;
  }
}

std::string_view time_source_text(std::uint8_t time_source) {
  switch (time_source) {
    case 0x10: return "Atomic clock";
    case 0x20: return "GPS";
    case 0x30: return "Terrestrial radio";
    case 0x40: return "PTP";
    case 0x50: return "NTP";
    case 0x60: return "Hand-set";
    case 0x90: return "Other";
    case 0xA0: return "Internal oscillator";
    default: return UNNAMED;
  }
}

std::string hex_upper(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 0x0F]);
  }
  return out;
}

}  // namespace survane::clock::ptp
