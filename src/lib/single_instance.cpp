#include "lib/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "model/log.h"

namespace lib {
namespace {

constexpr std::string_view LOG_TARGET = "sonavel_survane_lib::lib::single_instance";
constexpr std::size_t MAX_REPORT = 64 * 1024;
constexpr auto CONNECT_STEP = std::chrono::milliseconds(20);

std::string sys_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

std::expected<sockaddr_un, std::string> unix_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return std::unexpected("socket path too long: " + path);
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

// After the report was sent: waits until the instance has read it and
// closed the connection (end of file, false) or until `deadline` (a busy
// instance reads it later, false). True when the connection was reset,
// which Linux does to a queued connection whose listener closed with its
// data unread.
bool dropped_unread(int fd, std::chrono::steady_clock::time_point deadline) {
  char byte = 0;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(fd, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == ECONNRESET;
    if (n == 0) return false;
  }
}

// True when `path` is a folder (not a symbolic link) owned by this user.
// Narrows its mode to 0700 when `narrow` is set, else requires it.
bool own_private_folder(const std::string& path, bool narrow) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 0077) == 0) return true;
  return narrow && ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

std::expected<std::string, std::string> single_instance_dir(std::string_view identifier, const char* runtime_dir,
                                                            const std::string& tmp) {
  // Not XDG_RUNTIME_DIR first: su, sudo and some ssh sessions leave it
  // unset, and a launch there must still find the instance of a launch
  // that had it.
  const std::string folder = fmt::format("{}/{}-{}", tmp, identifier, ::geteuid());
  std::string refused;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    refused = sys_error(fmt::format("cannot create {}", folder));
  // /tmp is shared: a folder of that name made by anybody else is never used.
  else if (!own_private_folder(folder, true))
    refused = folder + " is not a folder of this user";
  else
    return folder;
  if (runtime_dir != nullptr && runtime_dir[0] == '/' && own_private_folder(runtime_dir, false))
    return std::string(runtime_dir);
  return std::unexpected(refused);
}

std::uint64_t network_namespace_id() {
  struct stat st {};
  if (::stat("/proc/self/ns/net", &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_ino);
}

InstancePaths single_instance_paths(const std::string& folder, std::string_view identifier, std::uint64_t netns) {
  const std::string stem = fmt::format("{}/{}.{}", folder, identifier, netns);
  return {stem + ".sock", stem + ".lock"};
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

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    close_now();
    fd_ = std::move(other.fd_);
    lock_fd_ = std::move(other.lock_fd_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

InstanceListener::~InstanceListener() { close_now(); }

void InstanceListener::close_socket() {
  if (!fd_.valid()) return;
  fd_.reset();
  // Removed while the lock is still held, so no later holder's file goes.
  if (!path_.empty()) ::unlink(path_.c_str());
}

void InstanceListener::close_now() {
  close_socket();
  // Released only after the file is gone, so that the next holder never
  // sees its own socket removed. The lock file itself stays: removing it
  // would let two launches lock two different files.
  lock_fd_.reset();
  path_.clear();
}

std::optional<Launch> InstanceListener::accept_launch(int wait_ms) const {
  if (!fd_.valid()) return std::nullopt;
  const net::Fd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn.valid()) return std::nullopt;
  if (!same_user(conn.get())) {
    model::log::warn(LOG_TARGET, "launch report from another user ignored");
    return std::nullopt;
  }
  std::string data;
  char buf[4096];
  // The peer is another launch of this program: it writes one line and
  // closes. Bound the wait so a silent peer cannot hold the window up.
  for (;;) {
    pollfd p{conn.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(conn.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > MAX_REPORT) {
      data.clear();
      break;
    }
    if (data.back() == '\n') break;
  }
  return decode_launch(data);
}

std::expected<InstanceClaim, std::string> claim_single_instance(const InstancePaths& paths, const Launch& launch,
                                                                std::chrono::milliseconds patience) {
  const auto addr = unix_address(paths.socket);
  if (!addr.has_value()) return std::unexpected(addr.error());
  const mode_t old_mask = ::umask(0077);
  net::Fd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  const int lock_errno = errno;
  ::umask(old_mask);
  if (!lock.valid()) {
    errno = lock_errno;
    return std::unexpected(sys_error(fmt::format("cannot open {}", paths.lock)));
  }

  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // Only the lock holder gets here, so a socket file present now was
      // left by an instance that ended without removing it.
      ::unlink(paths.socket.c_str());
      net::Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      if (!s.valid()) return std::unexpected(sys_error("socket"));
      const mode_t mask = ::umask(0077);
      const int bound = ::bind(s.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
      ::umask(mask);
      if (bound != 0 || ::listen(s.get(), 16) != 0)
        return std::unexpected(sys_error(fmt::format("cannot listen on {}", paths.socket)));
      InstanceClaim claim;
      claim.first = true;
      claim.listener = InstanceListener(std::move(s), paths.socket, std::move(lock));
      return claim;
    }
    if (errno != EWOULDBLOCK && errno != EINTR)
      return std::unexpected(sys_error(fmt::format("cannot lock {}", paths.lock)));

    // Another instance holds the lock; it may still be binding its socket,
    // or be ending with its socket already closed.
    net::Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!c.valid()) return std::unexpected(sys_error("socket"));
    if (::connect(c.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      // Hand over only to an instance of this user, never to whoever
      // bound the name.
      if (!same_user(c.get())) return std::unexpected(fmt::format("{} belongs to another user", paths.socket));
      const std::string report = encode_launch(launch);
      const bool sent = send_all(c.get(), report);
      // An instance whose window closed just after this connection was
      // queued shuts its socket with the report unread: the kernel resets
      // the connection, and this launch must not end as if handed over.
      const bool dropped = sent ? report.size() <= MAX_REPORT && dropped_unread(c.get(), deadline)
                                : errno == ECONNRESET || errno == EPIPE;
      c.reset();
      if (!dropped) {
        if (!sent) model::log::warn(LOG_TARGET, "could not report this launch to the running instance");
        InstanceClaim claim;
        claim.first = false;
        return claim;
      }
    }
    c.reset();
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(fmt::format("the running instance does not answer at {}", paths.socket));
    std::this_thread::sleep_for(CONNECT_STEP);
  }
}

}  // namespace lib
