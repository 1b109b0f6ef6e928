// The single-instance guard: the first instance listens on a Unix socket
// in /tmp; a later launch connects, reports its arguments and working
// folder, and ends without opening a window.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// "/tmp/{}_si.sock" with the identifier's '.' and '-' replaced by '_'.
std::string single_instance_socket_path(std::string_view identifier);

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
  InstanceListener(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  InstanceListener(InstanceListener&& other) noexcept;
  InstanceListener& operator=(InstanceListener&& other) noexcept;
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Closes the socket and removes its file.
  ~InstanceListener();

  // The listening socket (non-blocking), for the event loop to watch; -1
  // when there is none.
  int fd() const { return fd_; }

  // Accepts one waiting second launch and reads its report, waiting at
  // most `wait_ms` for it; nullopt when nobody was waiting, the report was
  // unreadable (longer than 64 KiB included) or came from another user.
  std::optional<Launch> accept_launch(int wait_ms = 500) const;

 private:
  void close_now();
  int fd_ = -1;
  std::string path_;
};

// What claiming the single-instance socket gave: either this process is the
// first instance (and holds the listener), or another instance runs and has
// been told about this launch.
struct InstanceClaim {
  bool first = false;
  InstanceListener listener;
};

// Connects to the socket at `path`; when an instance answers, sends it
// `launch` and reports first=false. Otherwise (no file, or a stale file
// left by a crashed instance) binds and listens at `path`, readable and
// writable by this user only, and reports first=true. Fails with the
// system's text when the socket can be neither reached nor bound, and with
// "{path} belongs to another user" when the listener there is not this
// user's (nothing is sent to it).
std::expected<InstanceClaim, std::string> claim_single_instance(const std::string& path,
                                                               const Launch& launch);

}  // namespace shell
