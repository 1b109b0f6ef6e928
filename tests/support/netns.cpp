#include "support/netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testbed {
namespace {

std::atomic<int> counter{0};
constexpr const char* NETNS_DIR = "/var/run/netns";
constexpr const char* PREFIX = "svt";

std::vector<char*> c_argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

int enter_ns_fd(const std::string& ns) {
  const std::string path = std::string(NETNS_DIR) + "/" + ns;
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

// The start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat), or 0 when there is no such process.
unsigned long long start_time_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && rest >> field; ++i)
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  return 0;
}

// The owner part of this process's names: "<pid>.<start time>". A pid
// alone could be taken again by another process after the owner died.
std::string owner_tag() { return std::to_string(getpid()) + "." + std::to_string(start_time_of(getpid())); }

// True when the bed name `name` ("svt<pid>.<start>-<n><d|p>") belongs to
// a process that is gone. The older "svt<pid>-<n><d|p>" names count as gone
// when no process has that pid. Names of other shapes are not ours: false.
bool owner_gone(const std::string& name) {
  if (!name.starts_with(PREFIX)) return false;
  const auto dash = name.find('-');
  if (dash == std::string::npos) return false;
  const auto dot = name.find('.');
  const auto pid_end = std::min(dot, dash);
  char* end = nullptr;
  const auto pid = std::strtol(name.c_str() + std::strlen(PREFIX), &end, 10);
  if (end != name.c_str() + pid_end || pid <= 0) return false;
  if (dot > dash) return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
  const auto start = std::strtoull(name.c_str() + dot + 1, &end, 10);
  if (end != name.c_str() + dash) return false;
  return start_time_of(static_cast<pid_t>(pid)) != start;
}

// Ends every process whose network namespace is `ns` (daemons that left
// their process group included), this process excepted.
void kill_all_in(const std::string& ns) {
  std::string out;
  if (Bed::run({"ip", "netns", "pids", ns}, &out) != 0) return;
  std::istringstream pids(out);
  for (long pid = 0; pids >> pid;)
    if (pid > 0 && pid != getpid()) kill(static_cast<pid_t>(pid), SIGKILL);
}

// Removes the namespaces left behind by test processes that died before
// their clean-up ran, with whatever still runs inside them.
void sweep_stale() {
  DIR* d = opendir(NETNS_DIR);
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    if (owner_gone(e->d_name)) stale.push_back(e->d_name);
  }
  closedir(d);
  for (const auto& name : stale) {
    kill_all_in(name);
    Bed::run({"ip", "netns", "del", name});
  }
}

// The clean-up of a bed whose process ends without running it (a signal,
// a CTest time-out): a shell in a session of its own, outside the test's
// process tree, waits for the end of its standard input, a pipe whose only
// writer is this process, then ends everything inside the two namespaces
// and removes them and the bed's folder. Its pid, or -1.
pid_t start_guard(const std::string& dut_ns, const std::string& peer_ns, const std::string& dir, int* write_end) {
  int fds[2], pid_fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  if (pipe2(pid_fds, O_CLOEXEC) != 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  static const char* SCRIPT =
      "echo $$ >&3; exec 3>&-\n"
      "cat >/dev/null\n"
      "for ns in \"$1\" \"$2\"; do\n"
      "  for p in $(ip netns pids \"$ns\" 2>/dev/null); do kill -KILL \"$p\" 2>/dev/null; done\n"
      "  ip netns del \"$ns\" 2>/dev/null\n"
      "done\n"
      "rm -rf --one-file-system -- \"$3\"\n";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pid_fds[1], 3);
  // Nothing else of ours: an inherited pipe of the caller (CTest's output)
  // would make it wait for the guard.
  posix_spawn_file_actions_addclosefrom_np(&fa, 4);
  // "setsid -f" forks: the guard runs in a new session, and its parent is
  // not this process, so a kill of this process tree (as CTest does on a
  // time-out) misses it.
  std::vector<std::string> argv{"setsid", "-f", "/bin/sh", "-c", SCRIPT, "svt-guard", dut_ns, peer_ns, dir};
  auto args = c_argv(argv);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "setsid", &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[0]);
  close(pid_fds[1]);
  if (rc == 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  }
  std::string said;
  char buf[32];
  ssize_t n;
  while (rc == 0 && (n = read(pid_fds[0], buf, sizeof buf)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buf, static_cast<std::size_t>(n));
  }
  close(pid_fds[0]);
  const pid_t guard = static_cast<pid_t>(std::atoi(said.c_str()));
  if (guard <= 0) {
    close(fds[1]);
    return -1;
  }
  *write_end = fds[1];
  return guard;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string source_dir() {
  const char* s = std::getenv("SURVANE_SOURCE_DIR");
  return s ? s : ".";
}

Process::~Process() { stop(); }

std::string Process::output() const { return read_file(log_path_); }

bool Process::wait_for_output(const std::string& needle, std::chrono::milliseconds timeout) const {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (output().find(needle) != std::string::npos) return true;
    if (!reaped_ && kill(pid_, 0) != 0) return output().find(needle) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void Process::signal(int sig) const {
  if (!reaped_) kill(-pid_, sig);
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (r < 0) {
      reaped_ = true;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Process::running() { return !reaped_ && wait(std::chrono::milliseconds(0)) == -1; }

void Process::stop(std::chrono::milliseconds grace) {
  if (reaped_) return;
  kill(-pid_, SIGTERM);
  if (wait(grace) == -1) {
    kill(-pid_, SIGKILL);
    wait(std::chrono::seconds(5));
  }
}

int Bed::run(const std::vector<std::string>& argv, std::string* out) {
  char tmpl[] = "/tmp/svt-run-XXXXXX";
  const int fd = mkstemp(tmpl);
  if (fd < 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  auto args = c_argv(argv);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fd);
  int code = -1;
  if (rc == 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  if (out) *out = read_file(tmpl);
  unlink(tmpl);
  return code;
}

bool Bed::ip_dut(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", dut_ns_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv) == 0;
}

bool Bed::ip_peer(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"ip", "-n", peer_ns_};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv) == 0;
}

std::unique_ptr<Bed> Bed::create(int links, std::string* why) {
  auto fail = [why](std::string reason) -> std::unique_ptr<Bed> {
    if (why) *why = std::move(reason);
    return nullptr;
  };
  if (geteuid() != 0) return fail("needs root to create network namespaces");
  std::string probe;
  if (run({"ip", "-V"}, &probe) != 0) return fail("the ip command (iproute2) is missing");
  sweep_stale();

  std::unique_ptr<Bed> bed(new Bed());
  const int n = counter.fetch_add(1);
  const std::string base = fmt_base(n);
  bed->dut_ns_ = base + "d";
  bed->peer_ns_ = base + "p";
  char tmpl[] = "/tmp/svt-bed-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return fail("cannot make a temporary folder");
  bed->dir_ = tmpl;
  bed->home_ns_fd_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);

  bed->guard_pid_ = start_guard(bed->dut_ns_, bed->peer_ns_, bed->dir_, &bed->guard_fd_);
  if (bed->guard_pid_ < 0) return fail("cannot start the clean-up guard (setsid from util-linux)");

  std::string out;
  if (run({"ip", "netns", "add", bed->dut_ns_}, &out) != 0) return fail("ip netns add failed: " + out);
  if (run({"ip", "netns", "add", bed->peer_ns_}, &out) != 0) return fail("ip netns add failed: " + out);
  bool ok = bed->ip_dut({"link", "set", "lo", "up"}) && bed->ip_peer({"link", "set", "lo", "up"});
  for (int i = 0; ok && i < links; ++i) {
    Link l{"dut" + std::to_string(i), "peer" + std::to_string(i), "10.77." + std::to_string(i) + ".1",
           "10.77." + std::to_string(i) + ".2"};
    // The pair is made inside the dut namespace and its other end moved
    // straight into the peer one: it never exists in the root namespace.
    ok = bed->ip_dut({"link", "add", l.dut_if, "type", "veth", "peer", "name", l.peer_if, "netns", bed->peer_ns_}) &&
         bed->ip_dut({"addr", "add", l.dut_addr + "/24", "dev", l.dut_if}) &&
         bed->ip_peer({"addr", "add", l.peer_addr + "/24", "dev", l.peer_if}) &&
         bed->ip_dut({"link", "set", l.dut_if, "up"}) && bed->ip_peer({"link", "set", l.peer_if, "up"});
    if (ok && i == 0)
      ok = bed->ip_dut({"route", "add", "224.0.0.0/4", "dev", l.dut_if}) &&
           bed->ip_peer({"route", "add", "224.0.0.0/4", "dev", l.peer_if});
    bed->links_.push_back(l);
  }
  if (!ok) return fail("setting up the veth links failed");
  return bed;
}

std::string Bed::fmt_base(int n) { return std::string(PREFIX) + owner_tag() + "-" + std::to_string(n); }

Bed::~Bed() {
  processes_.clear();
  leave();
  if (home_ns_fd_ >= 0) close(home_ns_fd_);
  for (const auto& ns : {dut_ns_, peer_ns_}) {
    kill_all_in(ns);
    run({"ip", "netns", "del", ns});
  }
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  // Nothing is left for the guard; it ends on the end of its input.
  if (guard_fd_ >= 0) close(guard_fd_);
}

void Bed::enter_dut() {
  const int fd = enter_ns_fd(dut_ns_);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
    if (fd >= 0) close(fd);
    throw std::runtime_error("cannot enter namespace " + dut_ns_);
  }
  close(fd);
  entered_ = true;
}

void Bed::leave() {
  if (entered_ && home_ns_fd_ >= 0) setns(home_ns_fd_, CLONE_NEWNET);
  entered_ = false;
}

std::thread Bed::thread_in(std::string ns, std::function<void()> fn) {
  return std::thread([ns = std::move(ns), fn = std::move(fn)] {
    const int fd = enter_ns_fd(ns);
    if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
      if (fd >= 0) close(fd);
      ADD_FAILURE() << "cannot enter namespace " << ns;
      return;
    }
    close(fd);
    fn();
  });
}

void Bed::in_peer(const std::function<void()>& fn) const {
  thread_in(peer_ns_, [&fn] { fn(); }).join();
}
void Bed::in_dut(const std::function<void()>& fn) const {
  thread_in(dut_ns_, [&fn] { fn(); }).join();
}

std::thread Bed::peer_thread(std::function<void()> fn) const { return thread_in(peer_ns_, std::move(fn)); }

Process& Bed::spawn_in(const std::string& ns, const std::vector<std::string>& argv, const SpawnOptions& opts) {
  const std::string log = dir_ + "/proc-" + std::to_string(processes_.size()) + ".log";
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_adddup2(&fa, fd, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!opts.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> full{"ip", "netns", "exec", ns};
  full.insert(full.end(), argv.begin(), argv.end());
  auto args = c_argv(full);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) env_store.emplace_back(*e);
  env_store.insert(env_store.end(), opts.env.begin(), opts.env.end());
  auto envp = c_argv(env_store);

  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "ip", &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(fd);
  if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  processes_.push_back(std::make_unique<Process>(pid, log));
  return *processes_.back();
}

Process& Bed::spawn_peer(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  return spawn_in(peer_ns_, argv, opts);
}

Process& Bed::spawn_dut(const std::vector<std::string>& argv, const SpawnOptions& opts) {
  return spawn_in(dut_ns_, argv, opts);
}

}  // namespace testbed
