// What a test bed leaves when its process is killed: a child process makes
// a bed and starts peers in it (one of them a daemon that leaves its
// process group, as pulseaudio does), reports the namespaces and every
// process inside them, and is killed with SIGKILL. Nothing of it may stay:
// the peers end and the namespaces go, by the bed's guard, or, when the
// guard was killed too, by the start of the next bed.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"

namespace {

using namespace std::chrono_literals;

struct Report {
  std::string dut_ns, peer_ns;
  std::vector<pid_t> pids;  // every process in the two namespaces
};

// A process that exists and is not a zombie.
bool running(pid_t pid) {
  const std::string stat = testbed::read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

bool namespace_exists(const std::string& ns) {
  return !ns.empty() && ::access(("/var/run/netns/" + ns).c_str(), F_OK) == 0;
}

std::vector<pid_t> pids_in(const std::string& ns) {
  std::string out;
  testbed::Bed::run({"ip", "netns", "pids", ns}, &out);
  std::istringstream in(out);
  std::vector<pid_t> pids;
  for (long p = 0; in >> p;) pids.push_back(static_cast<pid_t>(p));
  return pids;
}

// The bed's guard: the shell named "svt-guard" whose arguments name the
// bed's dut namespace.
std::vector<pid_t> guards_of(const Report& r, pid_t child) {
  std::vector<pid_t> out;
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == child) continue;
    const std::string cmd = testbed::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmd.find(r.dut_ns) != std::string::npos && cmd.find("svt-guard") != std::string::npos) out.push_back(pid);
  }
  if (d) ::closedir(d);
  return out;
}

// Forks the child that makes the bed and its peers; fills `r` from its
// report and returns its pid, or -1.
pid_t start_child(Report& r, std::string& why) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    std::string w;
    auto bed = testbed::Bed::create(1, &w);
    std::ostringstream out;
    if (!bed) {
      out << "error " << w << "\n";
    } else {
      auto& plain = bed->spawn_peer({"sleep", "600"});
      auto& daemon = bed->spawn_peer({"/bin/sh", "-c", "setsid sleep 601 & echo ready; exec sleep 602"});
      bed->spawn_dut({"sleep", "603"});
      daemon.wait_for_output("ready", 5s);
      (void)plain;
      std::this_thread::sleep_for(200ms);
      out << bed->dut_ns() << " " << bed->peer_ns();
      for (const auto& ns : {bed->dut_ns(), bed->peer_ns()})
        for (const pid_t p : pids_in(ns)) out << " " << p;
      out << "\n";
    }
    const std::string text = out.str();
    (void)!::write(fds[1], text.data(), text.size());
    ::close(fds[1]);
    for (;;) ::pause();
  }
  ::close(fds[1]);
  std::string line;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
    line.append(buf, static_cast<std::size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  std::istringstream in(line);
  in >> r.dut_ns;
  if (r.dut_ns == "error" || r.dut_ns.empty()) {
    why = line;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
  }
  in >> r.peer_ns;
  for (long p = 0; in >> p;) r.pids.push_back(static_cast<pid_t>(p));
  return child;
}

// Waits up to `limit` for the bed's processes and namespaces to be gone;
// gives what is still there.
std::string leftovers(const Report& r, std::chrono::milliseconds limit) {
  std::string left;
  for (const auto until = std::chrono::steady_clock::now() + limit;;) {
    left.clear();
    for (const pid_t p : r.pids)
      if (running(p)) left += "pid " + std::to_string(p) + "; ";
    for (const auto& ns : {r.dut_ns, r.peer_ns})
      if (namespace_exists(ns)) left += "namespace " + ns + "; ";
    if (left.empty() || std::chrono::steady_clock::now() >= until) return left;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(BedLeftovers, NothingOutlivesAKilledTest) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespace test bed unavailable: needs root";
  struct Case {
    const char* what;
    bool kill_guard;  // the guard dies with the test (a kill of every process)
  };
  const Case cases[] = {{"the test killed", false}, {"the test and the bed's guard killed", true}};
  for (const auto& c : cases) {
    Report r;
    std::string why;
    const pid_t child = start_child(r, why);
    ASSERT_GT(child, 0) << c.what << ": " << why;
    ASSERT_GE(r.pids.size(), 4u) << c.what << ": three peers and the daemon's child";
    const auto guards = guards_of(r, child);
    if (c.kill_guard)
      for (const pid_t g : guards) ::kill(g, SIGKILL);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    if (c.kill_guard) {
      // Only the next bed can clean up now: this one's, or that of a test
      // running beside this one, which may come first.
      ASSERT_EQ(guards.size(), 1u) << c.what;
      std::string next_why;
      auto next = testbed::Bed::create(1, &next_why);
      ASSERT_TRUE(next) << next_why;
    }
    const std::string left = leftovers(r, 5s);
    std::cout << "[ leftovers ] " << c.what << ": " << (left.empty() ? "none" : left) << "\n";
    EXPECT_EQ(left, "") << c.what;
    // Clean up after a failure, so that the machine is left as found.
    for (const pid_t p : r.pids) ::kill(p, SIGKILL);
    for (const auto& ns : {r.dut_ns, r.peer_ns})
      if (namespace_exists(ns)) testbed::Bed::run({"ip", "netns", "del", ns});
  }
}

}  // namespace
