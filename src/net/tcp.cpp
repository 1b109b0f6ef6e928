/*
 * Opens TCP connections against a fixed deadline and switches descriptors between blocking and
 * non-blocking. The IPv4 overload only fills a sockaddr_in and hands it to the general one, which
 * does the waiting. The socket comes back non-blocking, so a caller that wants blocking reads has
 * to call set_blocking first.
 */
#include "net/tcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <cerrno>

namespace net {

std::expected<Socket, OsError> tcp_connect(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout) {
  Socket sock(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.valid()) return std::unexpected(OsError::last());
  if (::connect(sock.fd(), addr, len) == 0) return sock;
  if (errno != EINPROGRESS) return std::unexpected(OsError::last());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Taken afresh from the deadline on each pass, so signals cannot stretch the wait. Rounding up
    // turns a remaining 0.3 ms into 1 ms; rounding down would report the time-out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::unexpected(OsError::from_errno(ETIMEDOUT));
    pollfd p{sock.fd(), POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(OsError::last());
    if (r == 0) return std::unexpected(OsError::from_errno(ETIMEDOUT));
    // A failed connect makes the socket writable too; SO_ERROR tells the two apart, 0 meaning
    // connected.
    int err = 0;
    socklen_t err_len = sizeof err;
    if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &err, &err_len) != 0) return std::unexpected(OsError::last());
    if (err != 0) return std::unexpected(OsError::from_errno(err));
    return sock;
  }
}

std::expected<Socket, OsError> tcp_connect(Ipv4 addr, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = addr.to_network();
  return tcp_connect(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, timeout);
}

std::expected<void, OsError> set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return std::unexpected(OsError::last());
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) < 0) return std::unexpected(OsError::last());
  return {};
}

}  // namespace net
