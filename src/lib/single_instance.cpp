#include "lib/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>

#include "model/log.h"

namespace shell {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::lib::single_instance";
constexpr std::size_t MAX_REPORT = 64 * 1024;

std::string sys_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<sockaddr_un, std::string> unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path)
    return std::unexpected("socket path too long: " + path);
  std::memcpy(addr.sun_path, path.data(), path.size());
  return addr;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The user on the other end of a connected Unix socket; -1 when unknown.
long long peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return -1;
  return static_cast<long long>(cred.uid);
}

bool same_user(int fd) { return peer_uid(fd) == static_cast<long long>(::geteuid()); }

}  // namespace

std::string single_instance_socket_path(std::string_view identifier) {
  std::string id(identifier);
  for (auto& c : id)
    if (c == '.' || c == '-') c = '_';
  return "/tmp/" + id + "_si.sock";
}

std::string encode_launch(const Launch& launch) {
  nlohmann::json j;
  j["args"] = launch.args;
  j["cwd"] = launch.cwd;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<Launch> decode_launch(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  const auto args = j.find("args");
  const auto cwd = j.find("cwd");
  if (args == j.end() || !args->is_array() || cwd == j.end() || !cwd->is_string()) return std::nullopt;
  Launch out;
  for (const auto& a : *args) {
    if (!a.is_string()) return std::nullopt;
    out.args.push_back(a.get<std::string>());
  }
  out.cwd = cwd->get<std::string>();
  return out;
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.path_.clear();
}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    close_now();
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.path_.clear();
  }
  return *this;
}

InstanceListener::~InstanceListener() { close_now(); }

void InstanceListener::close_now() {
  if (fd_ >= 0) {
    ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  fd_ = -1;
  path_.clear();
}

std::optional<Launch> InstanceListener::accept_launch(int wait_ms) const {
  if (fd_ < 0) return std::nullopt;
  const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (conn < 0) return std::nullopt;
  if (!same_user(conn)) {
    diag::warn(LOG_TARGET, "launch report from another user ignored");
    ::close(conn);
    return std::nullopt;
  }
  std::string data;
  char buf[4096];
  // The peer is another launch of this program: it writes one line and
  // closes. Bound the wait so a silent peer cannot hold the window up.
  for (;;) {
    pollfd p{conn, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > MAX_REPORT) {
      data.clear();
      break;
    }
    if (data.back() == '\n') break;
  }
  ::close(conn);
  return decode_launch(data);
}

std::expected<InstanceClaim, std::string> claim_single_instance(const std::string& path,
                                                               const Launch& launch) {
  const auto addr = unix_address(path);
  if (!addr.has_value()) return std::unexpected(addr.error());
  // Two tries: a bind that loses the race against a launch at the same
  // moment finds that launch's socket on the second connect.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) return std::unexpected(sys_error("socket"));
    if (::connect(c, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      // The path in /tmp is open to everyone: hand over only to an instance
      // of this user, never to whoever bound the name first.
      if (!same_user(c)) {
        ::close(c);
        return std::unexpected(fmt::format("{} belongs to another user", path));
      }
      const bool sent = send_all(c, encode_launch(launch));
      ::close(c);
      if (!sent) diag::warn(LOG_TARGET, "could not report this launch to the running instance");
      InstanceClaim claim;
      claim.first = false;
      return claim;
    }
    const int connect_errno = errno;
    ::close(c);
    // ECONNREFUSED: a file left by an instance that ended without removing it.
    if (connect_errno == ECONNREFUSED) ::unlink(path.c_str());

    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return std::unexpected(sys_error("socket"));
    const mode_t old_mask = ::umask(0077);
    const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound == 0 && ::listen(s, 8) == 0) {
      InstanceClaim claim;
      claim.first = true;
      claim.listener = InstanceListener(s, path);
      return claim;
    }
    ::close(s);
    if (bound != 0 && bind_errno == EADDRINUSE && attempt == 0) continue;
    errno = bound != 0 ? bind_errno : errno;
    return std::unexpected(sys_error(fmt::format("cannot listen on {}", path)));
  }
  return std::unexpected("cannot claim " + path);
}

}  // namespace shell
