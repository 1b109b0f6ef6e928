// The start rules of the poll loop's workers, on the test clock and with a
// worker start that keeps the closures instead of running them (dropping a
// closure is the job's end): query intervals of 5 and 60 s, receive
// channels every 60 s, descriptions every 60 s until there is an SDP, one
// job per device or session at a time, a failed start, the bound on the
// jobs in flight with its queue, the back-off from a device that does not
// answer, and the end of asking once a device leaves the browse table.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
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
  // Runs the job started as `thread` to its end (a query without a bridge
  // fails: nothing answers).
  void run(const std::string& thread) {
    for (std::size_t i = 0; i < started_.size(); ++i)
      if (started_[i] == thread && jobs_[i]) {
        auto body = std::move(jobs_[i]);
        jobs_[i] = nullptr;
        body();
        return;
      }
    ADD_FAILURE() << thread << " is not running";
  }
  int running() const {
    return static_cast<int>(std::count_if(jobs_.begin(), jobs_.end(), [](const auto& j) { return bool(j); }));
  }
  bool was_started(const std::string& thread) const {
    return std::find(started_.begin(), started_.end(), thread) != started_.end();
  }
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

TEST_F(Rules, DescribesFromOneHostTakeOnePlaceAndANewHostStartsAtOnce) {
  // One responder announcing many sessions: they are described one at a
  // time, and a session of another host does not wait behind them.
  for (int i = 0; i < 40; ++i) {
    const auto label = fmt::format("Flood {}", i);
    disc::maybe_describe(st_, jc_, "ravenna:" + label, label, "10.0.0.66", 8554);
  }
  EXPECT_EQ(running(), 1);
  disc::maybe_describe(st_, jc_, "ravenna:S1", "S1", "10.0.0.3", 8554);
  EXPECT_TRUE(was_started("rtsp-describe:S1"));
  EXPECT_EQ(running(), 2);
  run("rtsp-describe:Flood 0");
  disc::start_queued(st_);
  EXPECT_TRUE(was_started("rtsp-describe:Flood 39")) << "the host's latest session first";
  EXPECT_EQ(running(), 2);
}

TEST_F(Rules, JobsInFlightAreBoundedAndANewDeviceGoesBeforeARepeat) {
  auto address = [](int i) { return fmt::format("10.0.1.{}", i); };
  auto query = [&](int i) {
    disc::maybe_query_dante(st_, jc_, "dante:" + address(i), "Dead", address(i));
  };
  constexpr int DEVICES = 40;
  for (int i = 0; i < DEVICES; ++i) query(i);
  EXPECT_EQ(running(), static_cast<int>(disc::MAX_JOBS_IN_FLIGHT));
  EXPECT_EQ(st_.query_queue.size(), DEVICES - disc::MAX_JOBS_IN_FLIGHT);
  EXPECT_EQ(st_.queries->size(), disc::MAX_JOBS_IN_FLIGHT);

  // A device announced after the flood takes the first place that frees.
  query(200);
  EXPECT_FALSE(was_started("dante-query:" + address(200)));
  run("dante-query:" + address(0));
  disc::start_queued(st_);
  EXPECT_TRUE(was_started("dante-query:" + address(200)));
  EXPECT_EQ(running(), static_cast<int>(disc::MAX_JOBS_IN_FLIGHT));

  // Every place is freed; the devices asked before are due again, yet the
  // ones never asked come first, the latest first.
  for (int i = 1; i < static_cast<int>(disc::MAX_JOBS_IN_FLIGHT); ++i) run("dante-query:" + address(i));
  run("dante-query:" + address(200));
  clock_.advance(3600s);
  for (int i = 0; i < DEVICES; ++i) query(i);
  for (int i = DEVICES - static_cast<int>(disc::MAX_JOBS_IN_FLIGHT); i < DEVICES; ++i)
    EXPECT_TRUE(was_started("dante-query:" + address(i))) << address(i);
  EXPECT_EQ(std::count(started_.begin(), started_.end(), "dante-query:" + address(0)), 1);
  EXPECT_EQ(running(), static_cast<int>(disc::MAX_JOBS_IN_FLIGHT));
  // The rest of those never asked, then those asked before in arrival order.
  std::vector<std::string> order;
  while (running() != 0) {
    const auto before = started_.size();
    for (std::size_t i = 0; i < before; ++i)
      if (jobs_[i]) {
        auto body = std::move(jobs_[i]);
        jobs_[i] = nullptr;
      }
    disc::start_queued(st_);
    order.insert(order.end(), started_.begin() + static_cast<std::ptrdiff_t>(before), started_.end());
  }
  std::vector<std::string> want;
  for (int i = DEVICES - static_cast<int>(disc::MAX_JOBS_IN_FLIGHT) - 1; i >= static_cast<int>(disc::MAX_JOBS_IN_FLIGHT);
       --i)
    want.push_back("dante-query:" + address(i));
  for (int i = 0; i < static_cast<int>(disc::MAX_JOBS_IN_FLIGHT); ++i) want.push_back("dante-query:" + address(i));
  EXPECT_EQ(order, want);
}

TEST_F(Rules, UnansweredQueriesBackOffByDoublingAndAnAnswerResets) {
  // Without a bridge nothing answers, so each query fails.
  const struct {
    std::chrono::seconds wait;  // since the last start
    int started;
  } steps[] = {
      {0s, 1},  {5s, 0},  {5s, 1},    // 5 s, then 10 s after one failure
      {19s, 0}, {1s, 1},              // 20 s after two
      {40s, 1}, {80s, 1}, {160s, 1},  // 40, 80, 160 s
      {320s, 1},                      // 320 s
      {599s, 0}, {1s, 1}, {600s, 1},  // held at the ceiling
  };
  for (const auto& step : steps) {
    clock_.advance(step.wait);
    EXPECT_EQ(query(), step.started) << "after " << step.wait.count() << " s";
    if (step.started != 0) run("dante-query:10.0.0.2");
  }
  EXPECT_EQ(st_.failures->interval("10.0.0.2", 5s), disc::BACKOFF_MAX);
  st_.failures->reset("10.0.0.2");
  EXPECT_EQ(st_.failures->interval("10.0.0.2", 5s), 5s);
}

TEST_F(Rules, ReceiveChannelsBackOffWithTheDevicesQueries) {
  for (int i = 0; i < 3; ++i) {
    st_.failures->fail("10.0.0.2");
  }
  disc::maybe_query_dante_rx_channels(st_, jc_, "dante:10.0.0.2", "10.0.0.2");
  finish();
  clock_.advance(479s);
  disc::maybe_query_dante_rx_channels(st_, jc_, "dante:10.0.0.2", "10.0.0.2");
  EXPECT_EQ(std::count(started_.begin(), started_.end(), "dante-rxch-query:10.0.0.2"), 1);
  clock_.advance(1s);
  disc::maybe_query_dante_rx_channels(st_, jc_, "dante:10.0.0.2", "10.0.0.2");
  EXPECT_EQ(std::count(started_.begin(), started_.end(), "dante-rxch-query:10.0.0.2"), 2);
}

TEST_F(Rules, DevicesThatLeftTheBrowseTableAreAskedNoMore) {
  for (int i = 0; i < 20; ++i) {
    const auto a = fmt::format("10.0.2.{}", i);
    disc::maybe_query_dante(st_, jc_, "dante:" + a, "Gone", a);
    disc::maybe_query_dante_rx_channels(st_, jc_, "dante:" + a, a);
    disc::maybe_describe(st_, jc_, "ravenna:" + a, a, "10.0.0.66", 8554);
    st_.failures->fail(a);
  }
  ASSERT_NE(st_.query_queue.size(), 0u);
  ASSERT_NE(st_.describe_queue.size(), 0u);
  // No bridge: the turn lists nothing, so every waiting job goes.
  model::AgeOutTimer age(model::mono_now());
  disc::poll_turn(st_, jc_, age);
  finish();
  disc::start_queued(st_);
  EXPECT_EQ(st_.query_queue.size() + st_.rxch_queue.size() + st_.describe_queue.size(), 0u);
  EXPECT_EQ(st_.failures->size(), 0u);
  EXPECT_EQ(running(), 0);
}

TEST(StartMaps, KeepAtMostTheirCap) {
  disc::PollState st;
  model::TestClock clock;
  for (std::size_t i = 0; i < disc::START_MAP_CAP + 100; ++i)
    st.query_starts.note(fmt::format("10.{}.{}.{}", i >> 16, (i >> 8) & 255, i & 255), model::mono_now(), 5s);
  EXPECT_EQ(st.query_starts.size(), disc::START_MAP_CAP);
  disc::Failures failures(3);
  for (const char* a : {"a", "b", "c", "d"}) failures.fail(a);
  EXPECT_EQ(failures.size(), 3u);
  EXPECT_EQ(failures.interval("d", 5s), 5s) << "a full table refuses a new key";
}

}  // namespace
