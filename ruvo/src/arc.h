// Request/response client for Dante control messages: one UDP datagram to
// the device's control port, answered by one datagram that repeats the
// request's sequence number at offset 4.
#ifndef RUVO_ARC_H
#define RUVO_ARC_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ruvo::arc {

inline constexpr std::uint64_t DEFAULT_TIMEOUT_MS = 500;
inline constexpr std::uint8_t DEFAULT_RETRIES = 2;
inline constexpr std::size_t MAX_REPLY = 8192;

// The device: IPv4 address as dotted-quad text and its control port.
struct endpoint {
  std::string host;
  std::uint16_t port = 0;
};

struct client {
  std::uint64_t timeout_ms = DEFAULT_TIMEOUT_MS;  // receive time-out of one attempt
  std::uint8_t retries = DEFAULT_RETRIES;         // resends after the first attempt
  std::string interface;                          // informative; the socket is not bound to it

  // Sends `request` (whose offset 4 holds `sequence`) and waits for the
  // reply from exactly the endpoint's address and port with that sequence,
  // resending the same bytes after each time-out, `retries` + 1 attempts in
  // all. Datagrams from other senders, with another sequence or shorter
  // than 10 bytes are ignored. None when no reply came, the host is not a
  // dotted quad, the socket cannot be opened, a send fails, a receive fails
  // otherwise than by its time-out, or `timeout_ms` is 0 (sent once, never
  // waited for). A reply longer than 8192 bytes arrives cut to 8192.
  std::optional<std::vector<std::uint8_t>> exchange(const endpoint& to, const std::vector<std::uint8_t>& request,
                                                    std::uint16_t sequence) const;
};

}  // namespace ruvo::arc

#endif
