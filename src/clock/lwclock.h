// Axia Livewire clock packets: the clock master multicasts them to
// 239.192.255.2 port 7000. Only the master's priority, hardware identifier
// and MAC address are read; the bytes before them are not examined.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace survane::clock::lwclock {

inline constexpr std::string_view GROUP = "239.192.255.2";
inline constexpr std::uint16_t PORT = 7000;

inline constexpr std::size_t MIN_LEN = 36;
inline constexpr std::size_t OFF_PRIORITY = 27;
inline constexpr std::size_t OFF_HWID = 28;  // 16 bits, big-endian
inline constexpr std::size_t OFF_MAC = 30;
inline constexpr std::size_t MAC_LEN = 6;

using Mac = std::array<std::uint8_t, MAC_LEN>;

struct Packet {
  std::uint8_t priority = 0;
  std::uint16_t hwid = 0;
  Mac mac{};

  bool operator==(const Packet&) const = default;
};

// The master's fields of a clock packet of at least MIN_LEN bytes; none
// for a shorter one. No other test is made.
std::optional<Packet> parse(std::span<const std::uint8_t> data);

// Six two-digit upper-case hexadecimal groups joined by ":"
// (00:0A:63:12:AB:CD).
std::string mac_str(std::span<const std::uint8_t, MAC_LEN> mac);

}  // namespace survane::clock::lwclock
