// Test bed of private network namespaces: a "dut" namespace for the code
// under test and a "peer" namespace for the peers, joined by veth pairs,
// with lo up and a multicast route in each. Nothing here touches the
// machine's own interfaces. Needs root; without it, tests skip.
//
// The namespaces are named "svt<pid>.<start time>-<n>d" and "...p" after
// the process that made them. Nothing of a bed outlives its process: a
// guard process removes the namespaces, with everything running inside
// them, when the process ends without its clean-up (a signal, a CTest
// time-out), and each new bed first removes the namespaces of owners that
// are gone (the pid no longer runs, or runs another process).
//
//   SURVANE_BED(bed);            // skips the test when no bed can be made
//   bed->enter_dut();            // this thread (and threads it starts) now
//                                // live in the dut namespace
//   auto& p = bed->spawn_peer({"ffmpeg", ...});
//   p.wait_for_output("ready", 5s);
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testbed {

// One veth pair. Link i has the addresses 10.77.i.1/24 (dut) and
// 10.77.i.2/24 (peer); each bed has its own namespaces, so beds of tests
// running in parallel never see one another.
struct Link {
  std::string dut_if;     // "dut0", "dut1", ...
  std::string peer_if;    // "peer0", ...
  std::string dut_addr;   // "10.77.0.1"
  std::string peer_addr;  // "10.77.0.2"
};

// A process started by the bed, with stdout and stderr going to a log
// file. It is its own process group leader; the bed ends the group when
// the process object goes (SIGTERM, then SIGKILL after 2 s).
class Process {
 public:
  Process(pid_t pid, std::string log_path) : pid_(pid), log_path_(std::move(log_path)) {}
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& log_path() const { return log_path_; }
  std::string output() const;
  // Waits until the output contains `needle`; false after the time-out or
  // when the process ended first.
  bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) const;
  // Sends a signal to the process group.
  void signal(int sig) const;
  // Waits for the end; the exit code, 128 + signal, or -1 after the time-out.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running();
  // Ends the process group: SIGTERM, then SIGKILL after `grace`.
  void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

 private:
  pid_t pid_;
  std::string log_path_;
  bool reaped_ = false;
  int status_ = -1;
};

struct SpawnOptions {
  std::vector<std::string> env;  // extra "NAME=value" entries
  std::string cwd;               // "" for the current folder
};

class Bed {
 public:
  // Creates the namespaces with `links` veth pairs; null (and the reason in
  // `why`) when not root or when the system refuses.
  static std::unique_ptr<Bed> create(int links = 1, std::string* why = nullptr);
  ~Bed();
  Bed(const Bed&) = delete;
  Bed& operator=(const Bed&) = delete;

  const std::string& dut_ns() const { return dut_ns_; }
  const std::string& peer_ns() const { return peer_ns_; }
  const Link& link(int i = 0) const { return links_.at(static_cast<std::size_t>(i)); }
  int link_count() const { return static_cast<int>(links_.size()); }
  // A private folder for the test's files, removed with the bed.
  const std::string& dir() const { return dir_; }

  // Moves the calling thread into the dut namespace; threads it starts
  // afterwards are born there. leave() moves it back.
  void enter_dut();
  void leave();

  // Runs `fn` on a thread inside the peer (or dut) namespace and waits.
  void in_peer(const std::function<void()>& fn) const;
  void in_dut(const std::function<void()>& fn) const;
  // Starts a thread inside the peer namespace; the caller joins it.
  std::thread peer_thread(std::function<void()> fn) const;

  // Starts a program inside a namespace; it is ended when the bed goes.
  Process& spawn_peer(const std::vector<std::string>& argv, const SpawnOptions& opts = {});
  Process& spawn_dut(const std::vector<std::string>& argv, const SpawnOptions& opts = {});

  // Runs a command to its end (in the root namespace unless it enters one
  // itself, like `ip -n NS ...`); returns its exit code, output in `out`.
  static int run(const std::vector<std::string>& argv, std::string* out = nullptr);
  // Runs `ip -n <ns> args...` for the dut or the peer namespace; false on failure.
  bool ip_dut(const std::vector<std::string>& args) const;
  bool ip_peer(const std::vector<std::string>& args) const;

 private:
  Bed() = default;
  static std::string fmt_base(int n);
  Process& spawn_in(const std::string& ns, const std::vector<std::string>& argv, const SpawnOptions& opts);
  // A thread that enters `ns` (a failure if it cannot), then runs `fn`.
  static std::thread thread_in(std::string ns, std::function<void()> fn);

  std::string dut_ns_, peer_ns_, dir_;
  std::vector<Link> links_;
  std::vector<std::unique_ptr<Process>> processes_;
  int home_ns_fd_ = -1;
  bool entered_ = false;
  pid_t guard_pid_ = -1;
  int guard_fd_ = -1;  // the write end of the guard's input; closing it ends the guard
};

// Reads a whole file ("" when missing).
std::string read_file(const std::string& path);
// The folder of the source tree (SURVANE_SOURCE_DIR, set by CTest).
std::string source_dir();

}  // namespace testbed

// Declares `name` as a std::unique_ptr<testbed::Bed> with `links` veth
// pairs, or skips the test with the reason when no bed can be made.
#define SURVANE_BED_LINKS(name, links)                      \
  std::string name##_why;                                   \
  auto name = ::testbed::Bed::create((links), &name##_why); \
  if (!name) GTEST_SKIP() << "network namespace test bed unavailable: " << name##_why

#define SURVANE_BED(name) SURVANE_BED_LINKS(name, 1)
