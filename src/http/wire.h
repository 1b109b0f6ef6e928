// The text side of the HTTP client: the URL split, the request text and
// the reading of the answer. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace http::wire {

inline constexpr std::uint16_t HTTP_PORT = 80;
inline constexpr std::uint16_t HTTPS_PORT = 443;
inline constexpr std::size_t READ_CHUNK = 16384;
// Reading stops once more than this many bytes have been collected.
inline constexpr std::size_t MAX_ANSWER = 134217728;  // 128 MiB
inline constexpr std::string_view USER_AGENT = "Pelandor";

struct Target {
  bool tls = false;
  std::string host;  // without the port
  std::uint16_t port = 0;
  std::string path;  // from the first "/" after the authority, query included; "/" when absent

  bool operator==(const Target&) const = default;
};

// Splits "http://" or "https://" URLs (case-sensitive). The port is the
// text after the authority's last ":" as a decimal u16 (a leading "+"
// allowed); an empty, non-numeric or too large port gives the scheme's
// default, the host still cut at the ":". None for another scheme, an
// empty host, or a host or path that unsendable refuses.
std::optional<Target> parse_url(std::string_view url);

// Why the target cannot be written into a request: its host or path holds
// a byte from 0x00 to 0x20 or 0x7F (a CR LF would end the request line or
// the Host header and start a header line of the URL's choosing). The text
// is "URL {host|path} holds byte 0x{XX}: control bytes, space and DEL are
// refused"; none when both are clean.
std::optional<std::string> unsendable(const Target& target);

// unsendable for the split of an "http://" or "https://" URL; none for a
// URL that does not split at all.
std::optional<std::string> unsendable_url(std::string_view url);

// "GET {path} HTTP/1.0\r\nHost: {host}\r\nUser-Agent: Pelandor\r\n
// Connection: close\r\n\r\n".
std::string request_text(const Target& target);

// Reads the answer: the header ends at the first "\r\n\r\n", the status is
// the second whitespace-separated word of the first line as a decimal u16,
// and the body is everything after the blank line. None without the blank
// line or without a readable status word.
std::optional<Response> parse_answer(std::span<const std::uint8_t> answer);
// The same, taking the answer's bytes: the body is the answer itself with
// the header cut off, not a copy.
std::optional<Response> take_answer(std::vector<std::uint8_t> answer);

}  // namespace http::wire
