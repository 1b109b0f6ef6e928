/*
 * Converts IPv4 addresses between text, host order and network order, and turns errno values into
 * errors that carry their text.
 */
#include "net/ipv4.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace net {

std::optional<Ipv4> Ipv4::parse(std::string_view text) {
  std::uint32_t value = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::uint32_t octet = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
      octet = octet * 10 + static_cast<std::uint32_t>(text[digits] - '0');
      // Tested after each digit, so octet never grows past 2559 (255 * 10 + 9). "256" fails on its
      // value and "0001" on its fourth digit, while "001" is read as 1.
      if (++digits > 3 || octet > 255) return std::nullopt;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    value = (value << 8) | octet;
  }
  if (!text.empty()) return std::nullopt;
  return Ipv4{value};
}

std::string Ipv4::to_string() const { return fmt::format("{}.{}.{}.{}", octet(0), octet(1), octet(2), octet(3)); }

std::uint32_t Ipv4::to_network() const { return htonl(value); }
Ipv4 Ipv4::from_network(std::uint32_t be) { return Ipv4{ntohl(be)}; }

OsError OsError::from_errno(int code) { return OsError{code, std::strerror(code)}; }
// Call it right after the failing call, before another one can overwrite errno.
OsError OsError::last() { return from_errno(errno); }

std::string OsError::text() const { return fmt::format("{} (os error {})", message, code); }

}  // namespace net
