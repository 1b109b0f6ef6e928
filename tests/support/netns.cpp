#include "support/netns.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

bool pid_alive(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Removes namespaces left behind by earlier test processes that died
// before their clean-up ran (names carry the creating process id).
void sweep_stale() {
  DIR* d = opendir(NETNS_DIR);
  if (d == nullptr) return;
  std::vector<std::string> stale;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!name.starts_with(PREFIX)) continue;
    const auto dash = name.find('-');
    if (dash == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atoi(name.substr(3, dash - 3).c_str()));
    if (pid > 0 && !pid_alive(pid)) stale.push_back(name);
  }
  closedir(d);
  for (const auto& name : stale) Bed::run({"ip", "netns", "del", name});
}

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

std::string Bed::fmt_base(int n) { return std::string(PREFIX) + std::to_string(getpid()) + "-" + std::to_string(n); }

Bed::~Bed() {
  processes_.clear();
  leave();
  if (home_ns_fd_ >= 0) close(home_ns_fd_);
  run({"ip", "netns", "del", dut_ns_});
  run({"ip", "netns", "del", peer_ns_});
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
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
