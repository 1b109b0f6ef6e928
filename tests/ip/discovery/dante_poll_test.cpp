// The start rules of the poll loop's workers, on the test clock and with a
// worker start that keeps the closures instead of running them (dropping a
// closure is the job's end): query intervals of 5 and 60 s, receive
// channels every 60 s, descriptions every 60 s until there is an SDP, one
// job per device or session at a time, and a failed start.
#include <gtest/gtest.h>

#include <chrono>

#include "ip/discovery/dante_poll.h"
#include "ip/discovery/store_dante.h"
#include "model/log.h"
#include "net/ipv4.h"

namespace {

namespace disc = ip::discovery;
using namespace std::chrono_literals;

class Rules : public ::testing::Test {
 protected:
  void SetUp() override {
    st_.iface = "10.0.0.1";
    st_.nic = "eth0";
    st_.spawn = [this](std::string name, std::function<void()> body) -> std::expected<void, std::string> {
      if (fail_) return std::unexpected(std::string("Resource temporarily unavailable (os error 11)"));
      started_.push_back(name);
      jobs_.push_back(std::move(body));
      return {};
    };
    jc_.app = std::make_shared<model::RecordingApp>();
    jc_.store = std::make_shared<disc::Store>();
    jc_.running = model::make_running_flag(true);
    jc_.store->upsert(disc::mdns_stream(model::Protocol::dante, "Box", "10.0.0.2", "eth0"));
    jc_.store->upsert(disc::mdns_stream(model::Protocol::ravenna, "S1", "10.0.0.3", "eth0"));
  }
  // Ends every job started so far.
  void finish() { jobs_.clear(); }
  int query() {
    const auto before = started_.size();
    disc::maybe_query_dante(st_, jc_, "dante:10.0.0.2", "Box", "10.0.0.2");
    return static_cast<int>(started_.size() - before);
  }

  model::TestClock clock_;
  disc::PollState st_;
  disc::JobContext jc_;
  std::vector<std::string> started_;
  std::vector<std::function<void()>> jobs_;
  bool fail_ = false;
};

TEST_F(Rules, QueryEveryFiveSecondsUntilADestinationThenSixty) {
  EXPECT_EQ(query(), 1);
  EXPECT_EQ(started_.back(), "dante-query:10.0.0.2");
  finish();
  clock_.advance(4900ms);
  EXPECT_EQ(query(), 0);
  clock_.advance(100ms);
  EXPECT_EQ(query(), 1);
  finish();
  dante::DanteInfo info;
  info.multicast = net::Ipv4::parse("239.69.1.2")->value;
  ASSERT_TRUE(disc::apply_dante(*jc_.store, "dante:10.0.0.2", info));
  clock_.advance(59s);
  EXPECT_EQ(query(), 0);
  clock_.advance(1s);
  EXPECT_EQ(query(), 1);
}

TEST_F(Rules, OneJobPerDeviceWhileItRuns) {
  EXPECT_EQ(query(), 1);
  clock_.advance(120s);
  EXPECT_EQ(query(), 0) << "the first query still waits on its device";
  finish();
  EXPECT_EQ(query(), 1);
}

TEST_F(Rules, ReceiveChannelsEverySixtySeconds) {
  auto rx = [&] {
    const auto before = started_.size();
    disc::maybe_query_dante_rx_channels(st_, jc_, "dante:10.0.0.2", "10.0.0.2");
    finish();
    return static_cast<int>(started_.size() - before);
  };
  EXPECT_EQ(rx(), 1);
  EXPECT_EQ(started_.back(), "dante-rxch-query:10.0.0.2");
  clock_.advance(59s);
  EXPECT_EQ(rx(), 0);
  clock_.advance(1s);
  EXPECT_EQ(rx(), 1);
}

TEST_F(Rules, DescribeEverySixtySecondsUntilThereIsAnSdp) {
  auto describe = [&] {
    const auto before = started_.size();
    disc::maybe_describe(st_, jc_, "ravenna:S1", "S1", "10.0.0.3", 8554);
    finish();
    return static_cast<int>(started_.size() - before);
  };
  EXPECT_EQ(describe(), 1);
  EXPECT_EQ(started_.back(), "rtsp-describe:S1");
  EXPECT_EQ(describe(), 0) << "a second listing in the same turn";
  clock_.advance(60s);
  EXPECT_EQ(describe(), 1);
  ASSERT_TRUE(disc::apply_sdp(*jc_.store, "ravenna:S1", "v=0\r\ns=S1\r\n"));
  clock_.advance(600s);
  EXPECT_EQ(describe(), 0);
}

TEST_F(Rules, FailedStartIsLoggedAndWaitsForTheInterval) {
  model::log::CaptureSink log;
  fail_ = true;
  EXPECT_EQ(query(), 0);
  EXPECT_TRUE(log.has(model::log::Level::warn,
                      "dante-query:10.0.0.2: thread spawn failed: Resource temporarily unavailable (os error 11)"));
  EXPECT_FALSE(st_.queries->contains("10.0.0.2"));
  fail_ = false;
  EXPECT_EQ(query(), 0) << "the start instant was recorded";
  clock_.advance(5s);
  EXPECT_EQ(query(), 1);
}

}  // namespace
