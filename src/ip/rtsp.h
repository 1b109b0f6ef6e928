// RTSP DESCRIBE client (RFC 2326) for RAVENNA senders: one request per
// connection, no session, no authentication, no redirects. Two request
// URLs are tried in turn: "rtsp://{host}:{port}/by-name/{name}" then
// "rtsp://{host}:{port}/{name}", the name percent-encoded.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ip::rtsp {

inline constexpr std::size_t MAX_RESPONSE = 262144;
inline constexpr std::size_t CHUNK = 4096;
inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{1500};
inline constexpr std::chrono::milliseconds IO_TIMEOUT{2500};
// Whole time one attempt may take: a server trickling a byte now and then
// never holds a job longer than this.
inline constexpr std::chrono::milliseconds ATTEMPT_DEADLINE{8000};

// Every byte outside A-Z a-z 0-9 "-._~" as "%XX" (upper-case hex).
std::string percent_encode(std::string_view name);

// The answer to one request as it arrives: finds the end of the header,
// tests the status line, reads Content-Length.
class Response {
 public:
  // Takes the bytes read. Fails with "RTSP {status line}" when the header
  // is complete and its first line lacks " 200".
  std::expected<void, std::string> feed(std::span<const std::uint8_t> bytes);
  // True once no more bytes need to be read: the header and the announced
  // body are in, or the buffer holds more than MAX_RESPONSE bytes.
  bool complete() const;
  // The SDP from the first "v=0" of the body (the whole buffer when no end
  // of header was seen) with trailing white space removed, or
  // "no SDP in RTSP response".
  std::expected<std::string, std::string> sdp() const;

 private:
  std::expected<void, std::string> scan_header();

  std::string buf_;
  std::optional<std::size_t> body_;
  std::optional<std::uint64_t> length_;
};

// Fetches the session description of `name` from the RTSP server at
// host:port: the SDP text, or the error of the second attempt when both
// fail (a system text, "unresolved address", "failed to write whole
// buffer", "RTSP {status}", "no SDP in RTSP response"). Blocks for at most
// two attempts of ATTEMPT_DEADLINE.
std::expected<std::string, std::string> describe(const std::string& host, std::uint16_t port, const std::string& name);

}  // namespace ip::rtsp
