#include "arc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace ruvo::arc {
namespace {

constexpr std::size_t HEADER_SIZE = 10;
constexpr std::size_t OFFSET_SEQUENCE = 4;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void set_receive_timeout(int fd, std::chrono::microseconds wait) {
  if (wait.count() < 1) wait = std::chrono::microseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(wait.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

bool parse_dotted_quad(const std::string& text, in_addr& out) {
  // inet_pton accepts exactly four decimal numbers 0..255, nothing else.
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> client::exchange(const endpoint& to, const std::vector<std::uint8_t>& request,
                                                          std::uint16_t sequence) const {
  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return std::nullopt;
  const auto timeout = std::chrono::milliseconds(timeout_ms);
  set_receive_timeout(sock.get(), timeout);

  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  dest.sin_port = htons(to.port);
  if (!parse_dotted_quad(to.host, dest.sin_addr)) return std::nullopt;

  std::vector<std::uint8_t> buffer(MAX_REPLY);
  const unsigned attempts = static_cast<unsigned>(retries) + 1;
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    const ssize_t sent = ::sendto(sock.get(), request.data(), request.size(), MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&dest), sizeof dest);
    if (sent < 0 || static_cast<std::size_t>(sent) != request.size()) return std::nullopt;
    if (timeout_ms == 0) return std::nullopt;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      // Stray datagrams must not stretch the attempt past its deadline.
      set_receive_timeout(sock.get(), std::chrono::duration_cast<std::chrono::microseconds>(deadline - now));
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      const ssize_t got = ::recvfrom(sock.get(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                     &from_len);
      if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (from_len < sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != dest.sin_addr.s_addr ||
          from.sin_port != dest.sin_port)
        continue;
      const auto size = static_cast<std::size_t>(got);
      if (size < HEADER_SIZE) continue;
      const auto seq = static_cast<std::uint16_t>((buffer[OFFSET_SEQUENCE] << 8) | buffer[OFFSET_SEQUENCE + 1]);
      if (seq != sequence) continue;
      buffer.resize(size);
      return buffer;
    }
  }
  return std::nullopt;
}

}  // namespace ruvo::arc
