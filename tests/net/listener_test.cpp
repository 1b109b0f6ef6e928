// The receive loop's pause after a hard receive error, on sockets that
// never send or join anything: a TCP socket that is not connected fails
// every receive with ENOTCONN.
#include "net/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

net::Socket unconnected_tcp() { return net::Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

TEST(RunListener, AReceiveErrorPausesForTheRetryInsteadOfSpinning) {
  const auto running = model::make_running_flag(true);
  std::atomic<int> turns{0};
  net::ListenerHooks hooks;
  hooks.open = [] { return std::expected<net::Socket, net::OsError>(unconnected_tcp()); };
  hooks.turn = [&] { ++turns; };
  // A retry far longer than the test: every turn after an error waits for
  // the flag to be cleared.
  std::thread loop([&] { net::run_listener(running, std::chrono::hours(1), 2048, hooks); });
  std::this_thread::sleep_for(200ms);
  running->store(false);
  loop.join();
  EXPECT_EQ(turns.load(), 1) << "the failing socket was read again without a pause";
}

TEST(ReceiveOrPause, TimeOutsComeBackAtOnceWithoutAPause) {
  // An unbound UDP socket with a short read time-out: nothing arrives, and
  // a time-out is no error, so no pause of an hour follows it.
  net::Socket udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  timeval tv{0, 10000};
  ASSERT_EQ(::setsockopt(udp.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
  const auto running = model::make_running_flag(true);
  std::uint8_t buffer[64];
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(net::receive_or_pause(udp, buffer, running, std::chrono::hours(1)));
}

}  // namespace
