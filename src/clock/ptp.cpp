#include "clock/ptp.h"

#include <algorithm>

#include "model/json.h"

namespace survane::clock::ptp {
namespace {

constexpr std::string_view UNNAMED = "\u2014";

std::uint16_t be16(std::span<const std::uint8_t> d, std::size_t off) {
  return static_cast<std::uint16_t>((d[off] << 8) | d[off + 1]);
}

// Length of the Unicode White_Space character (UTF-8) at the start of `s`,
// or 0. `s` is valid UTF-8.
std::size_t space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 < 0x80) return 0;
  // Decode one code point of the valid sequence.
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (s.size() < n) return 0;
  char32_t cp = b0 & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  const bool ws = cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
                  cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
  return ws ? n : 0;
}

// Length of the White_Space character that ends `s`, or 0.
std::size_t space_suffix(std::string_view s) {
  if (s.empty()) return 0;
  // Step back to the lead byte of the last code point.
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const std::string_view last = s.substr(start);
  return space_prefix(last) == last.size() ? last.size() : 0;
}

std::string trim_unicode(std::string text) {
  std::string_view v = text;
  while (const std::size_t n = space_prefix(v)) v.remove_prefix(n);
  while (const std::size_t n = space_suffix(v)) v.remove_suffix(n);
  return std::string(v);
}

}  // namespace

bool is_version_2(std::span<const std::uint8_t> data) {
  return data.size() >= MIN_LEN && (data[OFF_VERSION] & 0x0F) == VERSION_2;
}

std::optional<Announce> parse_announce(std::span<const std::uint8_t> data) {
  if (data.size() < ANNOUNCE_LEN || !is_version_2(data)) return std::nullopt;
  if ((data[OFF_MESSAGE_TYPE] & 0x0F) != MSG_ANNOUNCE) return std::nullopt;
  Announce a;
  a.domainNumber = data[OFF_DOMAIN];
  a.priority1 = data[OFF_PRIORITY1];
  a.clockClass = data[OFF_CLOCK_CLASS];
  a.clockAccuracy = data[OFF_CLOCK_ACCURACY];
  a.offsetScaledLogVariance = be16(data, OFF_LOG_VARIANCE);
  a.priority2 = data[OFF_PRIORITY2];
  std::copy_n(data.begin() + OFF_GM_IDENTITY, GM_IDENTITY_LEN, a.grandmasterIdentity.begin());
  a.stepsRemoved = be16(data, OFF_STEPS_REMOVED);
  a.timeSource = data[OFF_TIME_SOURCE];
  return a;
}

std::optional<std::pair<std::string, Uuid>> parse_v1(std::span<const std::uint8_t> data) {
  if (data.size() < V1_MIN_LEN || data[0] != 0x00 || data[1] != 0x01) return std::nullopt;
  const auto field = data.subspan(V1_OFF_SUBDOMAIN, V1_SUBDOMAIN_LEN);
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  const std::string raw(field.begin(), end);
  Uuid uuid{};
  std::copy_n(data.begin() + V1_OFF_SOURCE_UUID, V1_UUID_LEN, uuid.begin());
  return std::pair{trim_unicode(model::json::to_valid_utf8(raw)), uuid};
}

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
