// An owned file descriptor: closed when dropped or replaced, moved and never
// copied. Sockets, pipes and lock files of every module hold theirs in one.
#pragma once

#include <unistd.h>

#include <utility>

namespace net {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives up ownership: the caller closes the descriptor.
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and gives what close(2) gave: 0, or -1 with errno set; 0
  // when nothing is held. Writers check it: on NFS and some FUSE file
  // systems a delayed write error only shows up at close.
  int close() noexcept { return valid() ? ::close(release()) : 0; }

 private:
  int fd_ = -1;
};

}  // namespace net
