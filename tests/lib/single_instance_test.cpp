// The single-instance guard: its folder and file names, the launch report,
// first and second launch, a file left behind by an instance that crashed,
// launches at the same moment, other users and other network namespaces.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "lib/single_instance.h"

namespace {

// The next launch report at the listener, waiting up to `ms` for one to
// connect (the listening socket does not block).
std::optional<lib::Launch> accept_within(const lib::InstanceListener& listener, int ms) {
  pollfd p{listener.fd(), POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return std::nullopt;
  return listener.accept_launch();
}

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/survane-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    paths_ = lib::single_instance_paths(dir_, "app", 7);
    path_ = paths_.socket;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
  lib::InstancePaths paths_;
};

TEST(InstancePaths, CarryTheIdentifierAndTheNamespace) {
  const auto p = lib::single_instance_paths("/run/user/1000", "com.tarvik.sonavel.survane", 4026531840u);
  EXPECT_EQ(p.socket, "/run/user/1000/com.tarvik.sonavel.survane.4026531840.sock");
  EXPECT_EQ(p.lock, "/run/user/1000/com.tarvik.sonavel.survane.4026531840.lock");
  EXPECT_NE(lib::network_namespace_id(), 0u);
}

// The folder comes from the user alone: whatever XDG_RUNTIME_DIR holds (a
// private folder, nothing, rubbish), every launch of this user gets the
// same private folder below tmp.
TEST_F(SingleInstance, FolderIsTheSameWhateverTheRuntimeFolder) {
  const std::string runtime = dir_ + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string open_runtime = dir_ + "/open-runtime";
  ASSERT_EQ(::mkdir(open_runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_runtime.c_str(), 0755), 0);
  const std::string folder = fmt::format("{}/app-{}", dir_, ::geteuid());
  for (const char* runtime_dir : {runtime.c_str(), static_cast<const char*>(nullptr), "", "relative/run",
                                  "/no/such/folder", open_runtime.c_str()}) {
    const auto got = lib::single_instance_dir("app", runtime_dir, dir_);
    ASSERT_TRUE(got.has_value()) << (runtime_dir ? runtime_dir : "(unset)") << ": " << got.error();
    EXPECT_EQ(*got, folder) << (runtime_dir ? runtime_dir : "(unset)");
  }
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A folder left wider is narrowed again.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  ASSERT_TRUE(lib::single_instance_dir("app", nullptr, dir_).has_value());
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A launch with XDG_RUNTIME_DIR and one without (su, sudo, ssh) are one
// instance: the second hands over to the first, in either order.
TEST_F(SingleInstance, LaunchesWithAndWithoutARuntimeFolderAreOneInstance) {
  const std::string runtime = dir_ + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  struct Case {
    const char* first;
    const char* second;
  } cases[] = {{runtime.c_str(), nullptr}, {nullptr, runtime.c_str()}};
  for (const auto& c : cases) {
    auto claim_with = [&](const char* runtime_dir) {
      auto folder = lib::single_instance_dir("app", runtime_dir, dir_);
      EXPECT_TRUE(folder.has_value());
      return lib::claim_single_instance(lib::single_instance_paths(folder.value_or(dir_), "app", 1), {{"x"}, "/"},
                                        std::chrono::milliseconds(200));
    };
    auto first = claim_with(c.first);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(first->first);
    auto second = claim_with(c.second);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_FALSE(second->first) << (c.first ? "with, then without" : "without, then with");
    EXPECT_TRUE(first->listener.accept_launch().has_value());
  }
}

// The private folder squatted by somebody else: the runtime folder, when it
// is a private one of this user, still gives a guard.
TEST_F(SingleInstance, SquattedFolderFallsBackToThePrivateRuntimeFolder) {
  const std::string folder = fmt::format("{}/app-{}", dir_, ::geteuid());
  ASSERT_EQ(::symlink("/", folder.c_str()), 0);
  const std::string runtime = dir_ + "/runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const auto got = lib::single_instance_dir("app", runtime.c_str(), dir_);
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, runtime);
}

TEST_F(SingleInstance, FallbackThatIsNotThisUsersFolderIsRefused) {
  const std::string fallback = fmt::format("{}/app-{}", dir_, ::geteuid());
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), fallback.c_str()), 0);
  auto got = lib::single_instance_dir("app", nullptr, dir_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), fallback + " is not a folder of this user");
  ASSERT_EQ(::unlink(fallback.c_str()), 0);

  if (::geteuid() != 0) return;  // the rest needs a second user
  ASSERT_EQ(::mkdir(fallback.c_str(), 0700), 0);
  ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
  got = lib::single_instance_dir("app", nullptr, dir_);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), fallback + " is not a folder of this user");
}

TEST(LaunchReport, RoundTripsAndRefusesOtherText) {
  const lib::Launch launch{{"--automation", "two words", "\xc3\xa9\"\\"}, "/home/op/x y"};
  const std::string line = lib::encode_launch(launch);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line
  EXPECT_EQ(lib::decode_launch(line), launch);
  EXPECT_EQ(lib::decode_launch(line.substr(0, line.size() - 1)), launch);
  for (const char* bad : {"", "{}", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":3}",
                          "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":\"/\"", "garbage"})
    EXPECT_FALSE(lib::decode_launch(bad).has_value()) << bad;
}

TEST_F(SingleInstance, SecondLaunchReachesTheFirstAndIsToldToEnd) {
  auto first = lib::claim_single_instance(paths_, {{"a"}, "/one"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->first);
  ASSERT_GE(first->listener.fd(), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is for this user only";

  // Nobody waiting: nothing to accept.
  EXPECT_FALSE(first->listener.accept_launch(50).has_value());

  // The second launch ends once the first has read its report.
  std::optional<lib::Launch> got;
  std::thread reader([&] { got = accept_within(first->listener, 2000); });
  const auto start = std::chrono::steady_clock::now();
  auto second = lib::claim_single_instance(paths_, {{"--x", "y"}, "/two"});
  const auto took = std::chrono::steady_clock::now() - start;
  reader.join();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->first);
  EXPECT_EQ(second->listener.fd(), -1);
  EXPECT_LT(took, std::chrono::seconds(2)) << "it waits for the reading, not for its patience";
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (std::vector<std::string>{"--x", "y"}));
  EXPECT_EQ(got->cwd, "/two");

  // The first instance ends: the file goes with it, the next launch is first.
  first->listener = lib::InstanceListener();
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto third = lib::claim_single_instance(paths_, {});
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->first);
}

TEST_F(SingleInstance, StaleFileOfACrashedInstanceIsTakenOver) {
  // A bound socket that nobody listens on any more.
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
  ASSERT_TRUE(std::filesystem::exists(path_));

  auto claim = lib::claim_single_instance(paths_, {});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->first);
}

// After a crash, many launches at the same moment all find the stale file:
// exactly one becomes the instance and every other hands over to it.
TEST_F(SingleInstance, LaunchesAtOnceOverAStaleFileMakeOneInstance) {
  constexpr int LAUNCHES = 8;
  constexpr int ROUNDS = 20;
  for (int round = 0; round < ROUNDS; ++round) {
    ::unlink(path_.c_str());  // the previous round's instance ended without removing it
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(s);

    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < LAUNCHES; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(go[1]);
        ::close(done[1]);
        char c = 0;
        (void)!::read(go[0], &c, 1);  // all start together
        auto claim = lib::claim_single_instance(paths_, {});
        if (!claim.has_value()) ::_exit(3);
        if (!claim->first) ::_exit(11);
        // The instance reads the launches until every one has ended
        // (bounded, so that two instances fail the test rather than hang it).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
          pollfd p[2] = {{done[0], POLLIN, 0}, {claim->listener.fd(), POLLIN, 0}};
          if (::poll(p, 2, 100) > 0 && p[1].revents != 0) (void)claim->listener.accept_launch();
          if (p[0].revents != 0 || std::chrono::steady_clock::now() >= until) break;
        }
        ::_exit(10);
      }
      children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);  // the read returns in every child at once
    ::close(done[0]);
    int first = 0, handed_over = 0, other = 0;
    for (std::size_t left = children.size(); left > 0; --left) {
      int status = 0;
      ::wait(&status);
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (code == 11) {
        ++handed_over;
        if (handed_over == LAUNCHES - 1) ::close(done[1]);  // lets the instance end
      } else if (code == 10) {
        ++first;
      } else {
        ++other;
      }
    }
    if (handed_over != LAUNCHES - 1) ::close(done[1]);
    ASSERT_EQ(first, 1) << "round " << round;
    ASSERT_EQ(handed_over, LAUNCHES - 1) << "round " << round;
    ASSERT_EQ(other, 0) << "round " << round;
  }
}

TEST_F(SingleInstance, LockHeldWithoutASocketEndsWithATextNotAWait) {
  // Held on a descriptor of its own, as another process's lock would be.
  const int held = ::open(paths_.lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto claim = lib::claim_single_instance(paths_, {}, std::chrono::milliseconds(300));
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), "the running instance does not answer at " + path_);
  ::close(held);
  claim = lib::claim_single_instance(paths_, {});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->first);
}

// An instance whose window has closed is ending: it closes its socket
// (nothing can hand over to it any more) and keeps the lock until its
// process ends. A launch meanwhile waits for the lock and is first.
TEST_F(SingleInstance, EndingInstanceTakesNoLaunchAndTheNextOneWaitsForIt) {
  int closed[2], release[2];
  ASSERT_EQ(::pipe(closed), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto claim = lib::claim_single_instance(paths_, {});
    if (!claim.has_value() || !claim->first) ::_exit(3);
    claim->listener.close_socket();
    claim->listener.close_socket();  // a second close does nothing
    (void)!::write(closed[1], "c", 1);
    char c = 0;
    (void)!::read(release[0], &c, 1);
    ::_exit(std::filesystem::exists(paths_.lock) ? 0 : 4);  // the lock goes with the process
  }
  char c = 0;
  ASSERT_EQ(::read(closed[0], &c, 1), 1);
  EXPECT_FALSE(std::filesystem::exists(path_)) << "the socket file goes with the socket";
  // Held on: no answer, and no hand-over.
  auto early = lib::claim_single_instance(paths_, {}, std::chrono::milliseconds(200));
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error(), "the running instance does not answer at " + path_);
  // The holder ends while a launch waits: that launch is first.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)!::write(release[1], "r", 1);
  });
  auto next = lib::claim_single_instance(paths_, {}, std::chrono::milliseconds(5000));
  ender.join();
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_TRUE(next->first);
  EXPECT_GE(next->listener.fd(), 0);
}

// The window closes just as a launch connects: the instance shuts its
// socket with that launch's report unread. The launch is not handed over
// to the ending instance; it waits for the lock and is first.
TEST_F(SingleInstance, LaunchQueuedAsTheInstanceEndsStartsItself) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto claim = lib::claim_single_instance(paths_, {});
    if (!claim.has_value() || !claim->first) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    pollfd p{claim->listener.fd(), POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) ::_exit(4);  // the launch is queued
    claim->listener.close_socket();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the bounded shutdown
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto claim = lib::claim_single_instance(paths_, {{"x"}, "/"}, std::chrono::milliseconds(5000));
  int status = 0;
  ::waitpid(holder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->first) << "handed over to an instance that was ending";
}

TEST_F(SingleInstance, SilentOrGarbledPeersAreDroppedWithoutBlocking) {
  auto first = lib::claim_single_instance(paths_, {});
  ASSERT_TRUE(first.has_value());
  for (const std::string& payload : {std::string(), std::string("not json\n"), std::string(70000, 'x')}) {
    const int c = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!payload.empty()) (void)::send(c, payload.data(), payload.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(first->listener.accept_launch(100).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    ::close(c);
  }
}

// Runs `body` in a child process as user 65534 and gives its exit code.
template <class Body>
int as_other_user(Body body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SingleInstance, ListenerOfAnotherUserIsNeverToldAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user holds the lock and the socket at these names.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::umask(0);
    auto claim = lib::claim_single_instance(paths_, {});
    if (!claim.has_value() || !claim->first) ::_exit(3);
    ::chmod(paths_.socket.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    char c = 0;
    (void)!::read(done[0], &c, 1);
    ::_exit(claim->listener.accept_launch(200).has_value() ? 4 : 0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto claim = lib::claim_single_instance(paths_, {{"--secret-arg"}, "/home/op/private"});
  (void)!::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), path_ + " belongs to another user");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign listener must receive nothing";
}

// Two users on one machine, neither with a runtime folder: each gets a
// private folder of its own and is the first instance there.
TEST_F(SingleInstance, TwoUsersAreTwoInstances) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  auto mine = lib::single_instance_dir("app", nullptr, dir_);
  ASSERT_TRUE(mine.has_value()) << mine.error();
  auto claim = lib::claim_single_instance(lib::single_instance_paths(*mine, "app", 1), {});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  ASSERT_TRUE(claim->first);
  const std::string tmp = dir_;
  const int other = as_other_user([&] {
    auto folder = lib::single_instance_dir("app", nullptr, tmp);
    if (!folder.has_value() || *folder != tmp + "/app-65534") return 5;
    auto c = lib::claim_single_instance(lib::single_instance_paths(*folder, "app", 1), {});
    if (!c.has_value()) return 6;
    return c->first ? 0 : 7;
  });
  EXPECT_EQ(other, 0) << "the other user runs an instance of its own";
  EXPECT_FALSE(claim->listener.accept_launch(50).has_value()) << "and never hands over to this one";
}

// Two network namespaces of one user: two instances; a second launch in
// the same namespace still hands over.
TEST_F(SingleInstance, TwoNetworkNamespacesAreTwoInstances) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  const std::uint64_t here = lib::network_namespace_id();
  auto claim = lib::claim_single_instance(lib::single_instance_paths(dir_, "app", here), {});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  ASSERT_TRUE(claim->first);
  struct Case {
    bool new_namespace;
    int want;  // 10 first, 11 handed over
  } cases[] = {{true, 10}, {false, 11}};
  for (const auto& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (c.new_namespace && ::unshare(CLONE_NEWNET) != 0) ::_exit(2);
      const std::uint64_t ns = lib::network_namespace_id();
      if (c.new_namespace == (ns == here)) ::_exit(3);
      auto mine = lib::claim_single_instance(lib::single_instance_paths(dir_, "app", ns), {{"x"}, "/"});
      if (!mine.has_value()) ::_exit(4);
      ::_exit(mine->first ? 10 : 11);
    }
    if (!c.new_namespace)
      EXPECT_TRUE(accept_within(claim->listener, 3000).has_value()) << "the launch in this namespace reached it";
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.want) << (c.new_namespace ? "another namespace" : "the same namespace");
  }
}

TEST_F(SingleInstance, UnusablePathFailsWithTheSystemText) {
  auto claim = lib::claim_single_instance({dir_ + "/missing/folder/x.sock", dir_ + "/missing/folder/x.lock"}, {});
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().find("No such file or directory"), std::string::npos) << claim.error();
  auto too_long = lib::claim_single_instance({"/tmp/" + std::string(200, 'a'), dir_ + "/x.lock"}, {});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_NE(too_long.error().find("too long"), std::string::npos);
}

}  // namespace
