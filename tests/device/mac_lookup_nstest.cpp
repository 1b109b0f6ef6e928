// The MAC look-up on a computer without net-tools: a child process with
// mount and network namespaces of its own covers /usr/sbin with an empty
// tmpfs (the arp program is then missing, as on a Debian install without
// the optional net-tools) and looks up several addresses. Its own network
// namespace has only lo, down: the TCP nudge between the two `arp` runs
// fails at once and nothing leaves the machine.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "device/admission.h"
#include "device/platform.h"
#include "model/log.h"

namespace {

// Runs the look-ups in the child; the warnings it logged come back one a
// line on the pipe, and the exit code says whether the set-up worked.
std::string warnings_without_arp(int* exit_code) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) ::_exit(2);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(3);
    if (::mount("tmpfs", "/usr/sbin", "tmpfs", 0, "size=64k") != 0) ::_exit(4);
    if (::access(device::platform::ARP_PROGRAM, F_OK) == 0) ::_exit(5);
    std::string out;
    {
      model::log::CaptureSink log;
      device::discovery::MacCache cache;
      for (const char* a : {"10.77.0.2", "10.77.0.3", "10.77.0.4"})
        if (device::discovery::cached_mac(*net::Ipv4::parse(a), cache, 80).has_value()) ::_exit(6);
      for (const auto& r : log.records())
        if (r.level == model::log::Level::warn) out += r.target + " | " + r.text + "\n";
    }
    (void)!::write(fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return got;
}

TEST(MacLookUp, MissingArpIsLoggedOnceAtWarn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  int code = -1;
  const std::string warnings = warnings_without_arp(&code);
  ASSERT_EQ(code, 0) << "child set-up failed at step " << code;
  EXPECT_EQ(warnings, std::string("sonavel_survane_lib::device::discovery | MAC look-up unavailable: ") +
                          device::platform::ARP_PROGRAM + " cannot be run (net-tools); devices get no MAC\n");
}

}  // namespace
