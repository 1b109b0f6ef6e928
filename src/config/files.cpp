/*
 * Wraps POSIX and std::filesystem calls so that a failure comes back as an errno value in
 * std::expected instead of an exception. Writing goes through write_all, which opens the target,
 * then write_and_close, which drains the bytes through write_fd and optionally syncs. copy is
 * built from read_all and write_all. No state is kept between calls, and descriptors are owned by
 * a local Fd.
 */
#include "config/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "net/fd.h"

namespace config::files {
namespace {

using net::Fd;

std::expected<void, int> write_fd(int fd, std::string_view bytes) {
  // One write may take only part of the data: if 4 of 10 bytes are taken, the next round starts at
  // byte 4 with 6 left. Empty input makes no system call and succeeds.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, int> write_and_close(Fd& fd, std::string_view bytes, bool sync) {
  if (auto w = write_fd(fd.get(), bytes); !w.has_value()) return w;
  if (sync && ::fsync(fd.get()) != 0) return std::unexpected(errno);
  // Linux gives up the descriptor even when close reports EINTR, so that case counts as success;
  // other errors may be the first sign of a failed write.
  if (fd.close() != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

}  // namespace

std::string error_text(int err) { return std::strerror(err); }

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::expected<void, int> create_dirs(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing folder makes this return false without setting ec, so only ec tells success from
  // failure.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.value());
  return {};
}

std::expected<void, int> write_all(const std::filesystem::path& path, std::string_view bytes, bool sync) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(errno);
  return write_and_close(fd, bytes, sync);
}

std::expected<void, int> sync_dir(const std::filesystem::path& folder) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(errno);
  if (::fsync(fd.get()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // Only these two errors mean the flag or the call is unsupported; others, such as EEXIST, are
  // final answers. The fallback keeps the no-replace rule because link also fails with EEXIST.
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  ::unlink(from.c_str());
  return {};
}

std::expected<void, int> copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The source is read whole into memory before the target is truncated, so a failed read leaves
  // the target untouched.
  auto bytes = read_all(from);
  if (!bytes.has_value()) return std::unexpected(bytes.error());
  return write_all(to, *bytes, true);
}

void remove(const std::filesystem::path& path) { (void)::unlink(path.c_str()); }

bool exists(const std::filesystem::path& path) {
  struct stat st {};
  // lstat looks at the link itself, so a dangling symbolic link exists here while is_regular gives
  // false for it.
  return ::lstat(path.c_str(), &st) == 0;
}

bool is_regular(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace config::files
