// The end of the application in the namespace test bed: with stream, clock
// and device discovery, the monitor and a Dante query to a silent device
// all running, the core's shutdown stops every state and closes the Dante
// contexts within its bound, and the process ends with the code asked for.
#include "lib/run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "audio/monitor.h"
#include "clock/discovery.h"
#include "dante/dante.h"
#include "device/discovery.h"
#include "ip/discovery/state.h"
#include "model/log.h"
#include "support/audio_env.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

class Shell : public lib::ShellHandle {
 public:
  model::RecordingApp recorder;
  void emit(std::string_view event, std::string payload) override { recorder.emit(event, std::move(payload)); }
  void request_exit(int code) override { recorder.request_exit(code); }
  lib::Window* get_window(std::string_view) override { return nullptr; }
};

class CloseWhileRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    bed_ = testbed::Bed::create(1, &why_);
    if (!bed_) GTEST_SKIP() << "network namespace test bed unavailable: " << why_;
    const std::string home = bed_->dir() + "/home";
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    testbed::audio_env::use_no_devices(bed_->dir());
    bed_->enter_dut();
  }
  void TearDown() override {
    if (!bed_) return;
    // After a failure half-way: nothing may still run on the shell.
    (void)lib::run_bounded(lib::core_shutdown_stages(shell_), lib::SHUTDOWN_BOUND);
    if (query_.joinable()) query_.join();
    if (silent_ >= 0) ::close(silent_);
    bed_->leave();
  }

  // The core's state objects, each started as the page starts them, and a
  // query to a Dante device that takes every request and never answers;
  // returns once that query is in flight.
  void start_everything() {
    lib::manage_core_states(shell_);
    bed_->in_peer([&] {
      silent_ = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(4440);
      ::inet_pton(AF_INET, bed_->link().peer_addr.c_str(), &a.sin_addr);
      if (::bind(silent_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(silent_);
        silent_ = -1;
      }
    });
    ASSERT_GE(silent_, 0);
    const std::vector<std::string> nics = {bed_->link().dut_if};
    // Every state has stopped before the fixture and its shell go.
    auto app = std::shared_ptr<model::AppHandle>(&shell_, [](model::AppHandle*) {});
    ASSERT_TRUE(shell_.state<ip::discovery::IpState>()->start(app, nics).has_value());
    ASSERT_TRUE(shell_.state<survane::clock::discovery::ClockState>()->start(app, nics).has_value());
    ASSERT_TRUE(shell_.state<device::discovery::DeviceState>()->start(app, nics).has_value());
    audio::MonitorConfig monitor;
    monitor.channels = 2;
    monitor.group = net::Ipv4::from_octets(239, 69, 77, 1);
    monitor.port = 5004;
    ASSERT_TRUE(shell_.state<audio::MonitorState>()->start(monitor, app).has_value());

    auto bridge = dante::of(shell_);
    ASSERT_TRUE(bridge);
    query_ = std::thread([bridge, peer = bed_->link().peer_addr, nic = bed_->link().dut_addr] {
      (void)bridge->query(peer, "Quiet", {}, nic);
    });
    pollfd request{silent_, POLLIN, 0};
    ASSERT_EQ(::poll(&request, 1, 3000), 1) << "the query reached the silent device";
  }

  std::unique_ptr<testbed::Bed> bed_;
  std::string why_;
  Shell shell_;
  int silent_ = -1;
  std::thread query_;
};

TEST_F(CloseWhileRunning, EveryStateStopsWithinTheBound) {
  model::log::CaptureSink log;
  start_everything();
  if (HasFatalFailure()) return;
  const auto t0 = Clock::now();
  const auto out = lib::run_bounded(lib::core_shutdown_stages(shell_), lib::SHUTDOWN_BOUND);
  const auto took = Clock::now() - t0;
  std::printf("[ shutdown ] ended in %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_TRUE(out.all_stopped) << fmt::format("{}", fmt::join(out.unfinished, ", "));
  EXPECT_LT(took, lib::SHUTDOWN_BOUND + 1s);
  EXPECT_FALSE(shell_.state<ip::discovery::IpState>()->running());
  EXPECT_FALSE(shell_.state<audio::MonitorState>()->running());
  EXPECT_FALSE(model::is_running(shell_.state<device::discovery::DeviceState>()->running_flag()));
  // The Dante contexts went while the query to the silent device was
  // still waiting for its answer.
  EXPECT_TRUE(
      log.has(model::log::Level::warn, "dante::shutdown_all: 1 call(s) still in flight after 2s, proceeding anyway"));
  EXPECT_FALSE(log.contains("did not finish"));
  query_.join();
  const auto bridge = dante::of(shell_);
  EXPECT_EQ(bridge->INFLIGHT.load(), 0u);
  std::lock_guard lock(bridge->CTXS.mutex);
  EXPECT_TRUE(bridge->CTXS.contexts.entries.empty());
}

// The same close as the application makes it: the shutdown, then the end
// of the process, in a child process of the test. Any code will do; one
// that no other path gives shows it is the one requested.
TEST_F(CloseWhileRunning, TheProcessEndsWithTheRequestedCode) {
  constexpr int REQUESTED = 42;
  GTEST_FLAG_SET(death_test_style, "fast");  // the child keeps this thread's namespace
  EXPECT_EXIT(
      {
        model::log::attach_from_env("warn", stderr);
        start_everything();
        if (HasFatalFailure()) std::_Exit(90);
        query_.detach();
        lib::shutdown_core(shell_, REQUESTED);
        std::fputs("all stopped\n", stderr);
        lib::end_process(REQUESTED);
      },
      ::testing::ExitedWithCode(REQUESTED),
      AllOf(HasSubstr("1 call(s) still in flight after 2s"), HasSubstr("all stopped"),
            Not(HasSubstr("did not finish"))));
}

}  // namespace
