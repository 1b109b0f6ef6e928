#include "ip/rtsp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>

#include "ip/sdp.h"
#include "model/json.h"
#include "net/ipv4.h"
#include "net/tcp.h"

namespace ip::rtsp {

namespace {

using Clock = std::chrono::steady_clock;

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "+"? digits, fitting 64 bits.
std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::string errno_text(int e) { return net::OsError::from_errno(e).text(); }

int remaining_ms(Clock::time_point deadline, std::chrono::milliseconds cap) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min(left, cap).count());
}

// Waits for `events`; 1 ready, 0 time-out, -1 error (errno set).
int wait_fd(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int r = ::poll(&p, 1, ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 ? 1 : r;
  }
}

std::expected<std::string, std::string> attempt(const std::string& host, std::uint16_t port, const std::string& url) {
  const auto deadline = Clock::now() + ATTEMPT_DEADLINE;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
    return std::unexpected(rc == EAI_SYSTEM ? errno_text(errno) : std::string(::gai_strerror(rc)));
  if (res == nullptr) return std::unexpected("unresolved address");
  sockaddr_storage addr{};
  const socklen_t addr_len = res->ai_addrlen;
  std::memcpy(&addr, res->ai_addr, std::min<std::size_t>(res->ai_addrlen, sizeof addr));
  ::freeaddrinfo(res);

  const auto sock = net::tcp_connect(reinterpret_cast<const sockaddr*>(&addr), addr_len, CONNECT_TIMEOUT);
  if (!sock) return std::unexpected(sock.error().text());

  const std::string request = fmt::format(
      "DESCRIBE {} RTSP/1.0\r\nCSeq: 1\r\nAccept: application/sdp\r\nUser-Agent: Pelandor\r\n\r\n", url);
  std::size_t sent = 0;
  while (sent < request.size()) {
    const int ms = remaining_ms(deadline, IO_TIMEOUT);
    const int r = ms == 0 ? 0 : wait_fd(sock->fd(), POLLOUT, ms);
    if (r < 0) return std::unexpected(errno_text(errno));
    if (r == 0) return std::unexpected(errno_text(ETIMEDOUT));
    const ssize_t n = ::send(sock->fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected("failed to write whole buffer");
    sent += static_cast<std::size_t>(n);
  }

  Response response;
  std::uint8_t chunk[CHUNK];
  while (!response.complete()) {
    const int ms = remaining_ms(deadline, IO_TIMEOUT);
    if (ms == 0) break;  // the attempt's deadline: take what came
    const int r = wait_fd(sock->fd(), POLLIN, ms);
    if (r < 0) return std::unexpected(errno_text(errno));
    if (r == 0) break;  // read time-out counts as end of data
    const ssize_t n = ::recv(sock->fd(), chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) break;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) break;
    if (auto fed = response.feed({chunk, static_cast<std::size_t>(n)}); !fed.has_value())
      return std::unexpected(fed.error());
  }
  return response.sdp();
}

}  // namespace

std::string percent_encode(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(name.size() * 3);
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 0xF];
    }
  }
  return out;
}

std::expected<void, std::string> Response::feed(std::span<const std::uint8_t> bytes) {
  buf_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return scan_header();
}

std::expected<void, std::string> Response::scan_header() {
  if (body_.has_value() || buf_.size() < 4) return {};
  const auto p = buf_.find("\r\n\r\n");
  if (p == std::string::npos) return {};
  const std::string header = model::json::to_valid_utf8(std::string_view(buf_).substr(0, p));
  std::string_view rest = header;
  std::vector<std::string_view> lines;
  for (;;) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  if (lines.front().find(" 200") == std::string_view::npos)
    return std::unexpected(fmt::format("RTSP {}", ip::sdp::trim(lines.front())));
  body_ = p + 4;
  for (const auto raw : lines) {
    const auto line = ip::sdp::trim(raw);
    static constexpr std::string_view KEY = "content-length:";
    if (line.size() < KEY.size()) continue;
    bool match = true;
    for (std::size_t i = 0; i < KEY.size(); ++i) match = match && lower(line[i]) == KEY[i];
    if (!match) continue;
    const auto value = parse_length(ip::sdp::trim(line.substr(KEY.size())));
    if (!value.has_value()) continue;
    if (*value <= MAX_RESPONSE) length_ = *value;
    break;
  }
  return {};
}

bool Response::complete() const {
  if (buf_.size() > MAX_RESPONSE) return true;
  if (!body_.has_value() || !length_.has_value()) return false;
  const std::uint64_t need = *body_ + *length_;  // both bounded: no overflow
  return buf_.size() >= need;
}

std::expected<std::string, std::string> Response::sdp() const {
  const std::string body = model::json::to_valid_utf8(std::string_view(buf_).substr(body_.value_or(0)));
  const auto v = body.find("v=0");
  if (v == std::string::npos) return std::unexpected("no SDP in RTSP response");
  const std::string_view tail = std::string_view(body).substr(v);
  // trim() drops both ends; "v=0" starts with no white space, so only the end changes.
  return std::string(ip::sdp::trim(tail));
}

std::expected<std::string, std::string> describe(const std::string& host, std::uint16_t port, const std::string& name) {
  const std::string encoded = percent_encode(name);
  const std::string urls[2] = {fmt::format("rtsp://{}:{}/by-name/{}", host, port, encoded),
                               fmt::format("rtsp://{}:{}/{}", host, port, encoded)};
  std::expected<std::string, std::string> result = std::unexpected(std::string());
  for (const auto& url : urls) {
    result = attempt(host, port, url);
    if (result.has_value()) return result;
  }
  return result;
}

}  // namespace ip::rtsp
