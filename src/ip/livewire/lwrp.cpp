#include "ip/livewire/lwrp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "model/json.h"
#include "net/ipv4.h"
#include "net/tcp.h"

namespace ip::livewire {
namespace {

using Clock = std::chrono::steady_clock;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<std::int32_t> parse_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > std::int64_t{1} << 31) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

bool set_read_timeout(int fd, std::chrono::milliseconds t) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(t.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

// Writes every byte; retries interrupted writes.
std::expected<void, std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string_view first_word(std::string_view s) {
  s = trim(s);
  std::size_t end = 0;
  while (end < s.size() && !is_space(s[end])) ++end;
  return s.substr(0, end);
}

bool reply_complete(std::string_view buf) {
  return buf.find("VER ") != std::string_view::npos && buf.find("END\r\n") != std::string_view::npos;
}

}  // namespace

std::string lwrp_quoted(std::string_view line, std::string_view key) {
  const auto at = line.find(key);
  if (at == std::string_view::npos) return {};
  auto rest = line.substr(at + key.size());
  if (rest.empty()) return {};
  if (rest.front() == '"') {
    const auto close = rest.find('"', 1);
    if (close != std::string_view::npos) return std::string(rest.substr(1, close - 1));
  }
  if (is_space(rest.front())) return {};
  std::size_t end = 0;
  while (end < rest.size() && !is_space(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

std::pair<std::string, std::uint32_t> address_multicast(std::string_view address) {
  if (const auto scheme = address.rfind("://"); scheme != std::string_view::npos) address = address.substr(scheme + 3);
  const auto host = address.substr(0, address.find_first_of(":/"));
  std::size_t dots = 0;
  for (const char c : host) dots += c == '.' ? 1 : 0;
  if (dots == 3) {
    // Only a real dotted quad counts; the channel is the low 15 bits of its
    // last two octets.
    const auto quad = net::Ipv4::parse(host);
    if (!quad) return {"", 0};
    const std::uint32_t ch = ((std::uint32_t{quad->octet(2)} << 8) | quad->octet(3)) & 0x7FFF;
    return {std::string(host), ch};
  }
  if (host.empty()) return {"", 0};
  if (const auto n = parse_u32(host)) {
    const std::uint32_t ch = *n & 0x7FFF;
    return {fmt::format("239.192.{}.{}", ch / 256, ch % 256), ch};
  }
  return {"", 0};
}

std::optional<std::vector<Dest>> parse_lwrp_reply(std::string_view raw) {
  const std::string text = model::json::to_valid_utf8(raw);
  if (text.find("VER ") == std::string::npos) return std::nullopt;
  std::vector<Dest> out;
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("DST ")) continue;
    const auto after = line.substr(4);
    const auto number = parse_i32(first_word(after));
    if (!number || *number < 1) continue;
    Dest d;
    d.number = *number;
    if (line.find("ADDR:") != std::string_view::npos) {
      d.address = lwrp_quoted(line, "ADDR:");
      d.name = lwrp_quoted(line, "NAME:");
    } else {
      const auto sp = std::find_if(after.begin(), after.end(), is_space);
      if (sp != after.end())
        d.address = std::string(trim(after.substr(static_cast<std::size_t>(sp - after.begin()) + 1)));
    }
    auto [multicast, channel] = address_multicast(d.address);
    d.multicast = std::move(multicast);
    d.channel = channel;
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::vector<Dest>> query_lwrp(std::string_view host) {
  const auto deadline = Clock::now() + LWRP_QUERY_DEADLINE;
  const auto addr = net::Ipv4::parse(host);
  if (!addr) return std::nullopt;
  const auto sock = net::tcp_connect(*addr, LWRP_PORT, LWRP_CONNECT_TIMEOUT);
  if (!sock || !net::set_blocking(sock->fd(), true)) return std::nullopt;
  const int fd = sock->fd();
  if (!set_read_timeout(fd, LWRP_READ_TIMEOUT)) return std::nullopt;
  if (!write_all(fd, "VER\r\nDST\r\n")) return std::nullopt;

  std::string buf;
  char chunk[LWRP_READ_CHUNK];
  for (int reads = 0; reads < LWRP_MAX_READS; ++reads) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // The read time-out, shortened to what is left of the deadline.
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min(left, LWRP_READ_TIMEOUT).count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(n));
    // Both markers are ASCII, which U+FFFD replacement never touches, so the
    // raw bytes can be searched.
    if (buf.size() > LWRP_MAX_REPLY || reply_complete(buf)) break;
  }
  return parse_lwrp_reply(buf);
}

std::string route_command(std::int32_t number, std::string_view stream_ip, std::uint16_t stream_port) {
  std::string address;
  if (!stream_ip.empty())
    address = stream_port == LIVEWIRE_RTP_PORT ? std::string(stream_ip) : fmt::format("{}:{}", stream_ip, stream_port);
  return fmt::format("LOGIN \r\nDST {} ADDR:\"{}\"\r\n", number, address);
}

std::expected<void, std::string> route(std::string_view terminal, std::int32_t number, std::string_view stream_ip,
                                       std::uint16_t stream_port) {
  if (number < 1) return std::unexpected(std::string("invalid destination port"));
  if (!stream_ip.empty() && !net::Ipv4::parse(stream_ip)) return std::unexpected(std::string("invalid stream ip"));
  const auto addr = net::Ipv4::parse(terminal);
  if (!addr) return std::unexpected(std::string("invalid socket address syntax"));
  const auto sock = net::tcp_connect(*addr, LWRP_PORT, LWRP_CONNECT_TIMEOUT);
  if (!sock) return std::unexpected(sock.error().message);
  if (auto b = net::set_blocking(sock->fd(), true); !b) return std::unexpected(b.error().message);
  (void)set_read_timeout(sock->fd(), LWRP_READ_TIMEOUT);
  if (auto w = write_all(sock->fd(), route_command(number, stream_ip, stream_port)); !w)
    return std::unexpected(w.error());
  char answer[1024];
  (void)::recv(sock->fd(), answer, sizeof answer, 0);
  return {};
}

}  // namespace ip::livewire
