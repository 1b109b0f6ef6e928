// TCP connections with a connect time-out, for the clients that talk to
// devices (LWRP terminals, RTSP servers, web pages).
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>

#include "net/ipv4.h"
#include "net/listener.h"

namespace net {

// Connects a new TCP socket to `addr` (IPv4 or IPv6) within `timeout`
// (non-blocking connect, then poll; interrupted waits resume). Gives the
// connected socket, still non-blocking, or the system's error: ETIMEDOUT
// when the time-out passed, the connect's own error (ECONNREFUSED, ...)
// otherwise.
std::expected<Socket, OsError> tcp_connect(const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout);
std::expected<Socket, OsError> tcp_connect(Ipv4 addr, std::uint16_t port, std::chrono::milliseconds timeout);

// Clears or sets O_NONBLOCK.
std::expected<void, OsError> set_blocking(int fd, bool blocking);

}  // namespace net
