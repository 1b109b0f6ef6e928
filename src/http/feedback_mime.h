// Internet message pieces for the feedback mail (RFC 5322 headers, MIME of
// RFC 2045-2047 and RFC 2231): each encoder makes text that stays within
// 78 characters a line and in which no payload text can start a header or
// a part. Pure functions, no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace http::feedback::mime {

// An addr-spec "local@domain" (RFC 5321 4.1.2): a dot-atom local part of
// RFC 5322 atext, a domain of letter/digit/hyphen labels or an address
// literal "[…]"; ASCII only, at most 254 bytes. Errors: "Missing domain or
// user" (no "@", or an empty side), "Invalid email user", "Invalid email
// domain".
struct Address {
  std::string local;
  std::string domain;
  std::string text() const { return local + "@" + domain; }
};
std::expected<Address, std::string> parse_address(std::string_view text);

// "name <addr>" with the name as atoms, a quoted string, or RFC 2047
// encoded words when it holds non-ASCII characters; each run of control
// characters (CR, LF, ...) in the name becomes one space, as a display name
// is a single line. The bare address when the name is empty. Folded to the
// header's line length.
std::string mailbox(std::string_view name, const Address& address, std::size_t header_name_size);

// An unstructured header value (Subject): as it stands, folded at spaces,
// when it is printable ASCII; RFC 2047 "=?UTF-8?B?…?=" words otherwise
// (non-ASCII, controls such as CR or LF, "=?", white space at either end,
// or a word too long to fold). `header_name_size` is the length of "Name:".
std::string unstructured(std::string_view value, std::size_t header_name_size);

// RFC 2047 B-encoded words of at most 75 characters, split between UTF-8
// sequences, joined by CRLF SP.
std::string encoded_words(std::string_view text, std::size_t first_line_used);

// The Content-Disposition value for an attachment: `attachment;
// filename="…"` for short printable ASCII names, else the RFC 2231 form
// `filename*0*=UTF-8''…` with percent-encoded sections.
std::string attachment_disposition(std::string_view file_name);

// A content type as "type/subtype" with its parameters (RFC 2045 5.1):
// tokens and quoted strings, lower-case type and subtype. None when the
// text is not one (a word without "/", controls, a bad parameter).
std::optional<std::string> content_type(std::string_view text);

// Base64 (RFC 2045 6.8) in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::span<const std::uint8_t> data);
// Plain base64 without line breaks.
std::string base64(std::span<const std::uint8_t> data);
// Decodes base64, ASCII white space ignored, padding optional; none on any
// other character or a bad length.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Quoted-printable (RFC 2045 6.7) for a text part: line breaks ("\n" or
// "\r\n") become CRLF, other bytes outside printable ASCII, "=", a dot
// starting a line and white space before a break are encoded, lines are at
// most 76 characters.
std::string quoted_printable(std::string_view text);

// The bytes an attachment's "data" text stands for: the decoded bytes of a
// "data:…;base64,…" URL (RFC 2397), the text's own bytes otherwise (also
// when the base64 does not decode).
std::vector<std::uint8_t> attachment_bytes(std::string_view data);

// An RFC 5322 date-time, "Thu, 31 Dec 2026 10:30:00 +0100", in local time.
std::string date_header(std::chrono::system_clock::time_point when);

}  // namespace http::feedback::mime
