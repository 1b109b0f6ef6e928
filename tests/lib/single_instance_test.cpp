// The single-instance socket: path, the launch report, first and second
// launch, and a file left behind by an instance that crashed.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/single_instance.h"

namespace {

class SingleInstance : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/survane-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/app_si.sock";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_, path_;
};

TEST(SocketPath, ReplacesDotsAndDashes) {
  EXPECT_EQ(shell::single_instance_socket_path("com.tarvik.sonavel.survane"),
            "/tmp/com_tarvik_sonavel_survane_si.sock");
  EXPECT_EQ(shell::single_instance_socket_path("a-b.c"), "/tmp/a_b_c_si.sock");
}

TEST(LaunchReport, RoundTripsAndRefusesOtherText) {
  const shell::Launch launch{{"--automation", "two words", "\xc3\xa9\"\\"}, "/home/op/x y"};
  const std::string line = shell::encode_launch(launch);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);  // one line
  EXPECT_EQ(shell::decode_launch(line), launch);
  EXPECT_EQ(shell::decode_launch(line.substr(0, line.size() - 1)), launch);
  for (const char* bad : {"", "{}", "[]", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":3}",
                          "{\"args\":\"x\",\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":\"/\"", "garbage"})
    EXPECT_FALSE(shell::decode_launch(bad).has_value()) << bad;
}

TEST_F(SingleInstance, SecondLaunchReachesTheFirstAndIsToldToEnd) {
  auto first = shell::claim_single_instance(path_, {{"a"}, "/one"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->first);
  ASSERT_GE(first->listener.fd(), 0);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "the socket is for this user only";

  // Nobody waiting: nothing to accept.
  EXPECT_FALSE(first->listener.accept_launch(50).has_value());

  auto second = shell::claim_single_instance(path_, {{"--x", "y"}, "/two"});
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->first);
  EXPECT_EQ(second->listener.fd(), -1);

  const auto got = first->listener.accept_launch();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->args, (std::vector<std::string>{"--x", "y"}));
  EXPECT_EQ(got->cwd, "/two");

  // The first instance ends: the file goes with it, the next launch is first.
  first->listener = shell::InstanceListener();
  EXPECT_FALSE(std::filesystem::exists(path_));
  auto third = shell::claim_single_instance(path_, {});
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

  auto claim = shell::claim_single_instance(path_, {});
  ASSERT_TRUE(claim.has_value()) << claim.error();
  EXPECT_TRUE(claim->first);
}

TEST_F(SingleInstance, SilentOrGarbledPeersAreDroppedWithoutBlocking) {
  auto first = shell::claim_single_instance(path_, {});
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

TEST_F(SingleInstance, ListenerOfAnotherUserIsNeverToldAnything) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user binds the well-known name first and waits for a report.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    ::umask(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 4) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    char c = 0;
    (void)!::read(done[0], &c, 1);
    // Anything the claim sent would be waiting on the accepted connection.
    ::fcntl(s, F_SETFL, O_NONBLOCK);
    const int conn = ::accept(s, nullptr, nullptr);
    char buf[16];
    const bool got_data = conn >= 0 && ::recv(conn, buf, sizeof buf, MSG_DONTWAIT) > 0;
    ::_exit(got_data ? 4 : 0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  auto claim = shell::claim_single_instance(path_, {{"--secret-arg"}, "/home/op/private"});
  (void)!::write(done[1], "d", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error(), path_ + " belongs to another user");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the foreign listener must receive nothing";
}

TEST_F(SingleInstance, UnusablePathFailsWithTheSystemText) {
  auto claim = shell::claim_single_instance(dir_ + "/missing/folder/x.sock", {});
  ASSERT_FALSE(claim.has_value());
  EXPECT_NE(claim.error().find("No such file or directory"), std::string::npos) << claim.error();
  auto too_long = shell::claim_single_instance("/tmp/" + std::string(200, 'a'), {});
  ASSERT_FALSE(too_long.has_value());
  EXPECT_NE(too_long.error().find("too long"), std::string::npos);
}

}  // namespace
