/*
 * Tries out short-lived sockets: one function tells whether the mDNS port can be bound, the other
 * sends an empty datagram to a multicast group. Both sockets close on return, so no port stays
 * taken.
 */
#include "net/probe.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/ipv4.h"
#include "net/listener.h"

namespace net {
namespace {

bool bind_any(const Socket& sock, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(sock.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

bool mdns_available() {
  const Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return false;
  const int on = 1;
  // The reuse options come before the bind, which needs them to share the port with a responder
  // already running.
  return ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
         ::setsockopt(sock.fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 && bind_any(sock, MDNS_PORT);
}

void probe_local_network() {
  const Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // Port 0 lets the system pick a free one.
  if (!sock.valid() || !bind_any(sock, 0)) return;
  (void)sock.send_to({}, Ipv4::from_octets(224, 0, 0, 1), 1);  // all hosts
}

}  // namespace net
