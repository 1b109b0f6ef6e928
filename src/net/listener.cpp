/*
 * Opens UDP sockets for multicast or unicast and runs the loop that reads from them. Each opener
 * takes a socket from reusable_udp, then binds and configures it while the Socket owns the
 * descriptor, so an early error return closes it. run_listener calls the open hook until it
 * succeeds, then receives through receive_or_pause and passes the results to the other hooks. It
 * looks at the running flag only between steps, so the read time-out of the socket decides how
 * long a quiet receive can hold up a stop.
 */
#include "net/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "net/iface.h"

namespace net {
namespace {

std::expected<void, OsError> set_int(int fd, int level, int name, int value) {
  if (setsockopt(fd, level, name, &value, sizeof value) != 0) return std::unexpected(OsError::last());
  return {};
}

std::expected<void, OsError> bind_to(int fd, Ipv4 addr, std::uint16_t port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = addr.to_network();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&sin), sizeof sin) != 0) return std::unexpected(OsError::last());
  return {};
}

std::expected<void, OsError> set_timeout(int fd, ReadTimeout t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.seconds);
  // Nanoseconds are cut to whole microseconds: millis(250) holds 250000000 ns, which becomes
  // 250000 here.
  tv.tv_usec = static_cast<suseconds_t>(t.nanos / 1000);
  // A zero timeval would mean "block for ever".
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::unexpected(OsError::last());
  return {};
}

std::expected<void, OsError> join(int fd, Ipv4 group, Ipv4 iface) {
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = group.to_network();
  mreq.imr_interface.s_addr = iface.to_network();
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) return std::unexpected(OsError::last());
  return {};
}

// Socket with address and port reuse. On Linux, address reuse alone lets
// several UDP sockets share a port, and each gets its own copy of every
// multicast datagram; a SO_REUSEPORT group would hand each datagram to one
// of its sockets only, so listeners of one port on two interfaces would
// take one another's traffic. IP_MULTICAST_ALL=0 keeps a wildcard-bound
// socket to the groups it joined itself; the listeners here are meant per
// membership.
std::expected<Socket, OsError> reusable_udp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  if (fd < 0) return std::unexpected(OsError::last());
  // Owns the descriptor from here on, so the failure returns below close it.
  Socket sock(fd);
  if (auto r = set_int(fd, SOL_SOCKET, SO_REUSEADDR, 1); !r) return std::unexpected(r.error());
#ifndef __linux__
  if (auto r = set_int(fd, SOL_SOCKET, SO_REUSEPORT, 1); !r) return std::unexpected(r.error());
#endif
#ifdef IP_MULTICAST_ALL
  if (auto r = set_int(fd, IPPROTO_IP, IP_MULTICAST_ALL, 0); !r) return std::unexpected(r.error());
#endif
  return sock;
}

}  // namespace

std::expected<std::optional<Received>, OsError> Socket::receive(std::span<std::uint8_t> buffer) const {
  sockaddr_in from{};
  socklen_t len = sizeof from;
  const ssize_t n = ::recvfrom(fd_.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    const int e = errno;
    // A passed time-out, or an empty queue on a non-blocking socket, shows up as EAGAIN. These
    // cases are an ordinary empty result, so receive_or_pause does not pause for them.
    if (e == EAGAIN || e == EWOULDBLOCK || e == ETIMEDOUT || e == EINTR) return std::optional<Received>{};
    return std::unexpected(OsError::from_errno(e));
  }
  Received r;
  // May be 0: an empty UDP datagram is still a datagram and is returned with its sender, unlike
  // the empty optional above.
  r.size = static_cast<std::size_t>(n);
  r.from = Ipv4::from_network(from.sin_addr.s_addr);
  r.from_port = ntohs(from.sin_port);
  return std::optional<Received>{r};
}

std::expected<std::size_t, OsError> Socket::send_to(std::span<const std::uint8_t> data, Ipv4 to,
                                                    std::uint16_t port) const {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(port);
  sin.sin_addr.s_addr = to.to_network();
  const ssize_t n = ::sendto(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sin),
                             sizeof sin);
  if (n < 0) return std::unexpected(OsError::last());
  return static_cast<std::size_t>(n);
}

std::expected<Socket, OsError> open_listener_on(std::uint16_t port, Ipv4 group, Ipv4 iface, ReadTimeout timeout) {
  auto sock = reusable_udp();
  if (!sock) return sock;
  const int fd = sock->fd();
  // Bound to the wildcard, not to `iface`: on Linux a socket bound to a unicast address gets no
  // multicast datagrams. The membership joined below is what ties the socket to the interface.
  if (auto r = bind_to(fd, Ipv4{}, port); !r) return std::unexpected(r.error());
  in_addr ifaddr{};
  ifaddr.s_addr = iface.to_network();
  (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
  if (auto r = set_timeout(fd, timeout); !r) return std::unexpected(r.error());
  (void)set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
  // With a single interface asked for, a failed join fails the whole open; open_listener skips
  // such failures instead.
  if (auto r = join(fd, group, iface); !r) return std::unexpected(r.error());
  return sock;
}

std::expected<Socket, OsError> open_unicast_on(std::uint16_t port, Ipv4 iface) {
  auto sock = reusable_udp();
  if (!sock) return sock;
  const int fd = sock->fd();
  if (auto r = bind_to(fd, iface, port); !r) return std::unexpected(r.error());
  const int flags = ::fcntl(fd, F_GETFL);
  // F_SETFL replaces the status flags as a whole, so the current ones are read first and kept.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return std::unexpected(OsError::last());
  in_addr ifaddr{};
  ifaddr.s_addr = iface.to_network();
  (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof ifaddr);
  (void)set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
  return sock;
}

std::expected<Socket, OsError> open_listener(std::uint16_t port, Ipv4 group, ReadTimeout timeout) {
  auto sock = reusable_udp();
  if (!sock) return sock;
  const int fd = sock->fd();
  if (auto r = bind_to(fd, Ipv4{}, port); !r) {
    const int e = r.error().code;
    if (e != EPERM && e != EACCES && e != EADDRINUSE) return std::unexpected(r.error());
    // A socket bound to the group address gets datagrams sent to the group but none sent to the
    // host's own address. If this bind fails too, its error is the one returned.
    if (auto r2 = bind_to(fd, group, port); !r2) return std::unexpected(r2.error());
  }
  if (auto r = set_timeout(fd, timeout); !r) return std::unexpected(r.error());
  (void)set_int(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
  // Counts the joins that worked, so that one bad interface does not cost the others. The
  // interfaces are listed once, here: one that comes up later is not joined by this socket.
  int joined = 0;
  for (const Ipv4& addr : ipv4_ifaces())
    if (join(fd, group, addr)) ++joined;
  if (joined == 0) (void)join(fd, group, Ipv4{});
  return sock;
}

std::expected<int, OsError> set_receive_buffer(const Socket& sock, int bytes) {
  if (auto r = set_int(sock.fd(), SOL_SOCKET, SO_RCVBUF, bytes); !r) return std::unexpected(r.error());
  int granted = 0;
  socklen_t len = sizeof granted;
  // Setting the option succeeds even when the kernel caps the request, so the size has to be read
  // back.
  if (getsockopt(sock.fd(), SOL_SOCKET, SO_RCVBUF, &granted, &len) != 0) return std::unexpected(OsError::last());
  return granted;
}

std::optional<Received> receive_or_pause(const Socket& sock, std::span<std::uint8_t> buffer,
                                         const model::RunningFlag& running, std::chrono::milliseconds pause) {
  auto got = sock.receive(buffer);
  // Also true after a time-out, where the inner optional is empty; a real error alone goes on to
  // the pause.
  if (got.has_value()) return *got;
  (void)model::sleep_while_running(running, pause);
  return std::nullopt;
}

void run_listener(const model::RunningFlag& running, std::chrono::milliseconds retry, std::size_t buffer_size,
                  const ListenerHooks& hooks) {
  std::optional<Socket> sock;
  while (model::is_running(running)) {
    // `open` must be set, as calling an empty std::function throws. The other hooks may be left
    // empty and are tested before each call.
    auto opened = hooks.open();
    if (opened) {
      sock.emplace(std::move(*opened));
      break;
    }
    if (hooks.open_failed) hooks.open_failed(opened.error());
    if (!model::sleep_while_running(running, retry)) return;
  }
  // No socket here means that the flag was cleared before an attempt succeeded, so `opened` is not
  // called.
  if (!sock) return;
  if (hooks.opened) hooks.opened();
  // One buffer serves every turn: the bytes handed to the datagram hook are overwritten by later
  // receives, so a hook that needs them longer must copy them.
  std::vector<std::uint8_t> buffer(buffer_size);
  while (model::is_running(running)) {
    const auto got = receive_or_pause(*sock, buffer, running, retry);
    if (got && hooks.datagram) hooks.datagram(std::span<const std::uint8_t>(buffer.data(), got->size), *got);
    // Runs after a time-out too, so periodic work goes on while the network is silent.
    if (hooks.turn) hooks.turn();
  }
}

}  // namespace net
