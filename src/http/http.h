// A small HTTP/1.0 client: one GET per call over TCP ("http://") or TLS
// ("https://"), "Connection: close", the whole answer read until the server
// closes. No redirects, no keep-alive, no chunked decoding, no use of
// Content-Length: only the status line is read, so a chunked body comes
// back with its framing and a 3xx comes back as it is.
//
// TLS: OpenSSL with the system's default trust store (SSL_CERT_FILE and
// SSL_CERT_DIR are honoured), the peer's chain verified and its identity
// checked: a DNS name against the certificate's names (and sent as SNI), an
// IPv4 literal against its IP addresses (no SNI, RFC 6066 3). A peer that
// closes without close_notify ends the answer like a TCP close.
//
// The functions keep no state between calls, log nothing and never throw.
// A call blocks for at most the connect time-out (2.5 s), the handshake and
// one read time-out per pause of the server; a text fetch also ends at its
// overall deadline, so a server trickling a byte now and then holds it for
// no longer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct Response {
  std::uint16_t status = 0;
  std::vector<std::uint8_t> body;
};

class Stream;

// How much of an answer is read: reading stops, keeping what came, once
// more than `max_bytes` have been collected or `deadline` has passed since
// the request began; a TLS handshake still going on then fails.
struct Limits {
  std::size_t max_bytes = 134217728;  // 128 MiB
  std::optional<std::chrono::milliseconds> deadline;
};

// Text fetches (device and vendor pages, the update manifest): a page's
// title sits in its first kilobytes.
inline constexpr Limits TEXT_LIMITS{1048576, std::chrono::milliseconds(10000)};

// GETs the URL. `read_timeout` bounds each read (and the TLS handshake);
// an answer cut by it keeps the bytes received so far, and so does one
// longer than 128 MiB. None on any failure: a scheme other than the exact,
// lower-case "http://" or "https://", an empty host, no address, no
// connection, a failed handshake or certificate check, a read error, an
// answer without "\r\n\r\n" or without a numeric status word.
std::optional<Response> request(std::string_view url, std::chrono::milliseconds read_timeout);
std::optional<Response> request(std::string_view url, std::chrono::milliseconds read_timeout, const Limits& limits);

// The reading of request(): chunks from `stream` until it closes, a read
// times out, or a limit is reached (the bytes so far are kept); none when a
// read fails. With a deadline, each read's time-out is cut to the time
// left (monotonic time, model::mono_now).
std::optional<std::vector<std::uint8_t>> read_answer(Stream& stream, std::chrono::milliseconds read_timeout,
                                                     const Limits& limits);

// Refuses, before any request, a URL whose host or path holds a byte that
// would split the request text (wire::unsendable's text). Every other URL
// passes; request() judges the rest.
std::expected<void, std::string> check_url(std::string_view url);

// request() with a 5 s read time-out and TEXT_LIMITS; the body as text
// (ill-formed UTF-8 replaced by U+FFFD) for a status of 200..399, none
// otherwise.
std::optional<std::string> get_text(std::string_view url);

// request() with a 30 s read time-out; the body for a status of 200..299.
// Errors: "download failed" when the request failed, "HTTP {status}" for
// any other status (a redirect included).
std::expected<std::vector<std::uint8_t>, std::string> get_bytes(std::string_view url);

// SHA-256 (FIPS 180-4) of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> data);

}  // namespace http
