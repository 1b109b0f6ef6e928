// The connection of one request: a TCP stream, or TLS over a TCP stream.
// Thin platform layer: it makes the socket and OpenSSL calls and reports
// what happened; the reading policy sits in http.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "model/time.h"

namespace http {

inline constexpr std::chrono::milliseconds CONNECT_TIMEOUT{2500};
inline constexpr std::chrono::milliseconds WRITE_TIMEOUT{2500};

enum class ReadStatus { data, closed, timed_out, failed };

struct ReadResult {
  ReadStatus status = ReadStatus::failed;
  std::size_t size = 0;  // bytes read, for ReadStatus::data
};

class Stream {
 public:
  // Resolves `host` (first address only), connects within CONNECT_TIMEOUT,
  // sets the read time-out (at least 1 ms) and WRITE_TIMEOUT, and with
  // `tls` performs the handshake with verification against the default
  // trust store and the host check (a DNS name with SNI, or an IPv4
  // literal against the certificate's IP addresses). With `until`, the
  // handshake fails once that instant (model::mono_now) has passed. None on
  // any failure; whatever was opened is released.
  static std::unique_ptr<Stream> connect(const std::string& host, std::uint16_t port, bool tls,
                                         std::chrono::milliseconds read_timeout,
                                         std::optional<model::Instant> until = std::nullopt);

  virtual ~Stream() = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Writes every byte (never raises SIGPIPE); false on failure.
  virtual bool write_all(std::span<const std::uint8_t> data) = 0;
  // One read into the buffer. A TLS peer's close without close_notify
  // counts as closed.
  virtual ReadResult read_once(std::span<std::uint8_t> buffer) = 0;
  // Sets the time-out of the next reads (at least 1 ms); a failure is
  // ignored.
  virtual void set_read_timeout(std::chrono::milliseconds timeout) = 0;

 protected:
  Stream() = default;
};

}  // namespace http
