/*
 * Reads the master's priority, hardware identifier and MAC address out of a clock packet by fixed
 * offsets, and formats such an address as text.
 */
#include "clock/lwclock.h"

#include <algorithm>

#include "model/bytes.h"

namespace survane::clock::lwclock {

std::optional<Packet> parse(std::span<const std::uint8_t> data) {
  // The last field ends at 30 + 6 = 36 bytes, which is MIN_LEN.
  if (data.size() < MIN_LEN) return std::nullopt;
  model::ByteReader r(data);
  r.seek(OFF_PRIORITY);
  Packet p;
  p.priority = r.u8();
  r.seek(OFF_HWID);
  p.hwid = r.u16();
  r.seek(OFF_MAC);
  const auto mac = r.bytes(MAC_LEN);
  if (!r.ok()) return std::nullopt;
  std::copy(mac.begin(), mac.end(), p.mac.begin());
  return p;
}

std::string mac_str(std::span<const std::uint8_t, MAC_LEN> mac) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  // Six digit pairs and five colons: 17 characters.
  out.reserve(MAC_LEN * 3 - 1);
  for (std::size_t i = 0; i < MAC_LEN; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(DIGITS[mac[i] >> 4]);
    out.push_back(DIGITS[mac[i] & 0x0F]);
  }
  return out;
}

}  // namespace survane::clock::lwclock
