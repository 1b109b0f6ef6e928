/*
 * Probes a host in two ways: a TCP connect of which only the success is reported, and a child
 * process whose standard output is collected through a pipe. The child run has fixed stages: open
 * the pipe, spawn, close the parent's write end, read until end of file, deadline or size cap,
 * then reap the child. Output gathered before an early stop is still returned, so its last line
 * may be cut short.
 */
#include "device/platform.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/fd.h"
#include "net/tcp.h"

extern char** environ;

namespace device::platform {
namespace {

constexpr std::size_t ARP_OUTPUT_CAP = 64 * 1024;
constexpr auto ARP_DEADLINE = std::chrono::seconds(5);

using net::Fd;

// Clamped to 0 so that poll returns at once when time is up; a negative timeout would make it wait
// without limit.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

bool tcp_connects(net::Ipv4 address, std::uint16_t port, std::chrono::milliseconds timeout) {
  return net::tcp_connect(address, port, timeout).has_value();
}

std::optional<std::string> arp_output(net::Ipv4 address) {
  std::array<int, 2> pipe_fds{-1, -1};
  // O_CLOEXEC keeps the original pipe descriptors out of the child; the copy that dup2 makes on
  // standard output does not carry the flag and stays open.
  if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return std::nullopt;
  Fd read_end(pipe_fds[0]);
  Fd write_end(pipe_fds[1]);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return std::nullopt;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // A fixed environment: the C locale keeps the output's words ("at")
  // untranslated, and nothing of the caller's environment reaches the tool.
  std::string addr = address.to_string();
#ifdef __APPLE__
  // BSD arp refuses -a with a host; "-n ADDR" prints the one entry there.
  std::string arg0 = "arp", arg1 = "-n";
  std::array<char*, 4> argv{arg0.data(), arg1.data(), addr.data(), nullptr};
#else
  // net-tools prints a table without "at" for "-n ADDR" alone; "-a" gives
  // the BSD-style line "? (ADDR) at MAC [ether] on IFACE".
  std::string arg0 = "arp", arg1 = "-a", arg2 = "-n";
  std::array<char*, 5> argv{arg0.data(), arg1.data(), arg2.data(), addr.data(), nullptr};
#endif
  std::string env_locale = "LC_ALL=C", env_path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  std::array<char*, 3> envp{env_locale.data(), env_path.data(), nullptr};

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, ARP_PROGRAM, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  // The parent's write end has to go before reading: while it is open, read reports no end of file
  // after the child exits.
  write_end.reset();

  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + ARP_DEADLINE;
  for (;;) {
    pollfd p{read_end.get(), POLLIN, 0};
    // The deadline is absolute, so many small reads or interrupted calls do not extend it.
    const int n = ::poll(&p, 1, remaining_ms(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    std::array<char, 4096> buf{};
    const ssize_t got = ::read(read_end.get(), buf.data(), buf.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    // At least 1 here, as the loop ends once the cap is reached; with 100 bytes left, a 4096-byte
    // read adds 100.
    const std::size_t room = ARP_OUTPUT_CAP - out.size();
    out.append(buf.data(), std::min(room, static_cast<std::size_t>(got)));
    if (out.size() >= ARP_OUTPUT_CAP) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  // Reaps the child, killed or not, so that it does not stay behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return out;
}

}  // namespace device::platform
