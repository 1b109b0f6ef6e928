// UDP sockets: multicast listeners joined on one interface or on every
// usable interface, and the open-with-retry-then-receive loop that every
// listener thread runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "model/thread.h"
#include "net/fd.h"
#include "net/ipv4.h"

namespace net {

struct ReadTimeout {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;

  static constexpr ReadTimeout millis(std::int64_t ms) { return ReadTimeout{ms / 1000, (ms % 1000) * 1000000}; }
};

struct Received {
  std::size_t size = 0;
  Ipv4 from;
  std::uint16_t from_port = 0;
};

// An owned IPv4 UDP socket, closed when dropped.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }
  // Gives up ownership: the caller closes the descriptor.
  int release() { return fd_.release(); }
  bool valid() const { return fd_.valid(); }

  // One datagram into `buffer` (a longer one is cut to its size). Gives
  // none when the read time-out passed (or a signal interrupted), the
  // system's error otherwise.
  std::expected<std::optional<Received>, OsError> receive(std::span<std::uint8_t> buffer) const;

  // Sends one datagram; never raises SIGPIPE.
  std::expected<std::size_t, OsError> send_to(std::span<const std::uint8_t> data, Ipv4 to, std::uint16_t port) const;

 private:
  Fd fd_;
};

// A UDP socket with address and port reuse bound to 0.0.0.0 and `port`,
// joined to `group` on the interface `iface`, with IP_MULTICAST_IF set to it
// (failure ignored), loopback on, and the read time-out.
std::expected<Socket, OsError> open_listener_on(std::uint16_t port, Ipv4 group, Ipv4 iface, ReadTimeout timeout);

// A UDP socket with address reuse bound to `iface`:`port`, non-blocking,
// with IP_MULTICAST_IF set to `iface` (failure ignored) and loopback on.
// Linux hands a unicast datagram for that address and port to this socket
// rather than to any wildcard-bound one, so answers sent back to it are
// told apart per interface.
std::expected<Socket, OsError> open_unicast_on(std::uint16_t port, Ipv4 iface);

// The same socket joined to `group` on every usable interface (failed joins
// skipped; with none joined, on 0.0.0.0). When the wildcard bind is refused
// (EPERM, EACCES, EADDRINUSE) it binds to the group address instead.
std::expected<Socket, OsError> open_listener(std::uint16_t port, Ipv4 group, ReadTimeout timeout);

// Receive buffer asked for on the announcement listeners (SAP, Livewire
// advertisements): a plant powering up announces thousands of streams
// within a second, more than the default buffer of about 200 KiB holds
// while the thread is busy with the first ones. The kernel grants at most
// net.core.rmem_max of it (and doubles what it grants, for its own
// bookkeeping).
inline constexpr int ANNOUNCEMENT_RECEIVE_BUFFER = 8 * 1024 * 1024;

// Asks for a receive buffer of `bytes` (SO_RCVBUF; the kernel caps it) and
// returns the size the socket has afterwards (SO_RCVBUF as read back), or
// the system's error.
std::expected<int, OsError> set_receive_buffer(const Socket& sock, int bytes);

// One receive into `buffer`: the datagram, or none after the read time-out,
// a signal, or an error. After an error other than those it first pauses
// for `pause` (ending early when the flag is cleared), so that a socket
// that fails on every call does not spin a core.
std::optional<Received> receive_or_pause(const Socket& sock, std::span<std::uint8_t> buffer,
                                         const model::RunningFlag& running, std::chrono::milliseconds pause);

// What a listener thread supplies to run_listener.
struct ListenerHooks {
  // Opens the socket (one attempt).
  std::function<std::expected<Socket, OsError>()> open;
  // Told about each failed attempt before the pause.
  std::function<void(const OsError&)> open_failed;
  // Told once the socket is open.
  std::function<void()> opened;
  // Each datagram received, with its sender.
  std::function<void(std::span<const std::uint8_t>, const Received&)> datagram;
  // After every receive attempt: datagram, time-out or error alike.
  std::function<void()> turn;
};

// The pause between two attempts to open a listener ("retry in 3s").
inline constexpr std::chrono::milliseconds LISTENER_RETRY{3000};

// Tries to open until it succeeds, pausing `retry` between attempts, then
// receives into a buffer of `buffer_size` bytes until the flag is cleared,
// pausing `retry` after a receive error too (receive_or_pause). Returns
// when the flag is found cleared; the socket is closed on return.
void run_listener(const model::RunningFlag& running, std::chrono::milliseconds retry, std::size_t buffer_size,
                  const ListenerHooks& hooks);

}  // namespace net
