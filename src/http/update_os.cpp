#include "http/update_os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/close_range.h>
#endif

#include "net/fd.h"

namespace http::update::os {
namespace {

// The first executable `program` along PATH (a name with "/" is taken as
// it is). Resolved before fork: the child may only make async-signal-safe
// calls.
std::expected<std::string, int> find_program(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const char* path = std::getenv("PATH");
  const std::string_view dirs = (path && *path) ? path : "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string dir(dirs.substr(start, end - start));
    // GCC 12 at -O3 warns that assigning a one-character literal may make
    // memcpy overlap itself (-Wrestrict), a known false positive (GCC
    // PR 105329): the literal and the string never share storage.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    if (dir.empty()) dir = ".";
#pragma GCC diagnostic pop
    const std::string candidate = dir + "/" + std::string(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    start = end + 1;
  }
  return std::unexpected(err);
}

}  // namespace

std::filesystem::path temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir && dir[0] == '/') return dir;
  return "/tmp";
}

std::expected<std::filesystem::path, int> make_private_folder(const std::filesystem::path& parent,
                                                              std::string_view prefix) {
  std::string tmpl = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(errno);
  return std::filesystem::path(tmpl);
}

std::expected<std::filesystem::path, int> write_new_file(const std::filesystem::path& folder, std::string_view name,
                                                         std::span<const std::uint8_t> bytes) {
  net::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!dir.valid()) return std::unexpected(errno);
  const std::string file_name(name);
  net::Fd out(::openat(dir.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return std::unexpected(errno);
  std::size_t done = 0;
  int err = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(out.get()) != 0) err = errno;
  if (out.close() != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) {
    ::unlinkat(dir.get(), file_name.c_str(), 0);
    return std::unexpected(err);
  }
  return folder / file_name;
}

void remove_folder(const std::filesystem::path& folder) { ::rmdir(folder.c_str()); }

std::expected<void, int> spawn_detached(std::string_view program, const std::string& arg) {
  auto exe = find_program(program);
  if (!exe.has_value()) return std::unexpected(exe.error());
  std::string arg0(program);
  std::vector<char*> argv = {arg0.data(), const_cast<char*>(arg.c_str()), nullptr};

  // The grandchild reports a failed exec through this pipe; its end closes
  // on a successful exec (O_CLOEXEC), so EOF means the program runs.
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(errno);
  net::Fd read_end(pipefd[0]);
  net::Fd write_end(pipefd[1]);

  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(errno);
  if (child == 0) {
    // Only async-signal-safe calls from here on (closing is one); the
    // child leaves through _exit, so no destructor runs here.
    read_end.reset();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(write_end.get(), &err, sizeof err);
      ::_exit(127);
    }
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
    // Sockets and files of ours must not live on in the opener.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
    ::execv(exe->c_str(), argv.data());
    int err = errno;
    (void)!::write(write_end.get(), &err, sizeof err);
    ::_exit(127);
  }
  write_end.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(read_end.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof err) && err != 0) return std::unexpected(err);
  return {};
}

}  // namespace http::update::os
