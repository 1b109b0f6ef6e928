// The single-instance guard: the first instance holds an advisory lock
// (flock) for its whole life and listens on a Unix socket next to it, in a
// folder chosen from the user alone; a later launch of the same user in the
// same network namespace connects, reports its arguments and working folder,
// and ends without opening a window. The socket closes when the window
// does; the lock stays until the process ends, so a launch during the
// shutdown waits for it and then starts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/fd.h"

namespace lib {

// The folder for the socket and the lock: the private folder
// "{tmp}/{identifier}-{uid}", created with mode 0700 when missing and
// narrowed to 0700 when it is wider. It depends on the user alone, so
// launches with and without XDG_RUNTIME_DIR (su, sudo, ssh) meet there.
// Only when that folder exists as anything else (another user's folder, a
// symbolic link, a file) or cannot be created is `runtime_dir` (the value
// of XDG_RUNTIME_DIR, may be null) used, if it is an absolute path to a
// folder of this user that nobody else may enter; else the call fails with
// "{folder} is not a folder of this user" or the system's text.
std::expected<std::string, std::string> single_instance_dir(std::string_view identifier, const char* runtime_dir,
                                                            const std::string& tmp = "/tmp");

// The network namespace this process runs in (the inode of
// /proc/self/ns/net); 0 when it cannot be read.
std::uint64_t network_namespace_id();

// Where one instance of a user in one network namespace keeps its socket
// and its lock.
struct InstancePaths {
  std::string socket;
  std::string lock;
};

// "{folder}/{identifier}.{netns}.sock" and "{folder}/{identifier}.{netns}.lock".
InstancePaths single_instance_paths(const std::string& folder, std::string_view identifier, std::uint64_t netns);

// One launch of the application as the second instance reports it to the
// first over the single-instance socket: its arguments and working folder.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;

  bool operator==(const Launch&) const = default;
};

// One line of JSON: {"args":[...],"cwd":"..."}.
std::string encode_launch(const Launch& launch);
// Reads encode_launch's text (the line break optional); nullopt for any
// other text.
std::optional<Launch> decode_launch(std::string_view text);

// The first instance's end of the single-instance socket.
class InstanceListener {
 public:
  InstanceListener() = default;
  InstanceListener(net::Fd fd, std::string path, net::Fd lock)
      : fd_(std::move(fd)), lock_fd_(std::move(lock)), path_(std::move(path)) {}
  // A moved-from listener holds no socket, so it never removes the file.
  InstanceListener(InstanceListener&& other) noexcept = default;
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Closes the socket, removes its file, then releases the lock.
  ~InstanceListener();

  // Closes the socket and removes its file but keeps the lock: the instance
  // is ending and takes no more launches, and the next one may start only
  // once it has ended. A second call does nothing.
  void close_socket();

  // The listening socket (non-blocking), for the event loop to watch; -1
  // when there is none.
  int fd() const { return fd_.get(); }

  // Accepts one waiting second launch and reads its report, waiting at
  // most `wait_ms` for it; nullopt when nobody was waiting, the report was
  // unreadable (longer than 64 KiB included) or came from another user.
  std::optional<Launch> accept_launch(int wait_ms = 500) const;

 private:
  void close_now();
  net::Fd fd_;
  net::Fd lock_fd_;
  std::string path_;
};

// What claiming the single-instance socket gave: either this process is the
// first instance (and holds the listener), or another instance runs and has
// been told about this launch.
struct InstanceClaim {
  bool first = false;
  InstanceListener listener;
};

// How long a launch waits while the lock is held and nobody listens: the
// holder is binding its socket, or it is ending (its socket closed with the
// window, its lock held through the bounded shutdown of at most 5 s).
inline constexpr std::chrono::milliseconds CLAIM_PATIENCE{10000};

// Takes the lock at `paths.lock` (created 0600 when missing). Whoever gets
// it is the first instance: any socket file left by a crashed instance is
// removed, and a socket is bound and listened on at `paths.socket`,
// readable and writable by this user only; first=true. When the lock is
// held, the holder's socket is connected to (retried for up to `patience`
// while the holder is binding it or ending, taking the lock instead when
// the holder ends meanwhile), `launch` sent, and first=false once the
// holder has read it or `patience` has passed; a holder that closes its
// socket with the report unread is waited for as one that is ending. Of
// any number of launches at once exactly one is first. Fails with the system's text
// when the lock cannot be opened or the socket bound, with "{socket}
// belongs to another user" when the listener there is not this user's
// (nothing is sent to it), and with "the running instance does not answer
// at {socket}" when the lock stays held and nobody listens.
std::expected<InstanceClaim, std::string> claim_single_instance(const InstancePaths& paths, const Launch& launch,
                                                                std::chrono::milliseconds patience = CLAIM_PATIENCE);

}  // namespace lib
