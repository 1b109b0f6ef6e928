#include "clock/lwclock.h"

#include <algorithm>

namespace survane::clock::lwclock {

std::optional<Packet> parse(std::span<const std::uint8_t> data) {
  if (data.size() < MIN_LEN) return std::nullopt;
  Packet p;
  p.priority = data[OFF_PRIORITY];
  p.hwid = static_cast<std::uint16_t>((data[OFF_HWID] << 8) | data[OFF_HWID + 1]);
  std::copy_n(data.begin() + OFF_MAC, MAC_LEN, p.mac.begin());
  return p;
}

std::string mac_str(std::span<const std::uint8_t, MAC_LEN> mac) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(MAC_LEN * 3 - 1);
  for (std::size_t i = 0; i < MAC_LEN; ++i) {
    if (i > 0) out.push_back(':');
    out.push_back(DIGITS[mac[i] >> 4]);
    out.push_back(DIGITS[mac[i] & 0x0F]);
  }
  return out;
}

}  // namespace survane::clock::lwclock
