// IPv4 addresses as values, and the operating system's errors as values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// An IPv4 address; `value` holds the four octets with the first one in the
// high byte (host order).
struct Ipv4 {
  std::uint32_t value = 0;

  static constexpr Ipv4 from_octets(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return Ipv4{(std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d};
  }
  // Reads a dotted quad: four decimal numbers of 0 to 255 separated by ".",
  // nothing else (no spaces, no signs, no empty parts).
  static std::optional<Ipv4> parse(std::string_view text);

  constexpr std::uint8_t octet(int i) const { return static_cast<std::uint8_t>(value >> (24 - 8 * i)); }
  constexpr bool is_unspecified() const { return value == 0; }
  constexpr bool is_loopback() const { return octet(0) == 127; }
  constexpr bool is_link_local() const { return octet(0) == 169 && octet(1) == 254; }
  constexpr bool is_multicast() const { return (value >> 28) == 0xE; }

  std::string to_string() const;
  // Network byte order, as sockets want it.
  std::uint32_t to_network() const;
  static Ipv4 from_network(std::uint32_t be);

  bool operator==(const Ipv4&) const = default;
  auto operator<=>(const Ipv4&) const = default;
};

// An operating-system error: its number and the system's text for it.
struct OsError {
  int code = 0;
  std::string message;

  static OsError from_errno(int code);
  static OsError last();
  // "Address already in use (os error 98)".
  std::string text() const;
};

}  // namespace net
