// The request/response client over a real socket, against the fake device
// in the peer namespace: resends, filtering of stray and foreign datagrams,
// and the zero and no-retry settings.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "arc.h"
#include "support/bed_suite.h"
#include "support/ruvo_fake_device.h"
#include "wire.h"

namespace {

using namespace std::chrono_literals;

class ArcClient : public testbed::BedSuite<ArcClient, testbed::TESTS_IN_DUT> {
 protected:
  static void SetUpTestSuite() {
    // A second peer address to answer from.
    if (open_bed() && !bed_->ip_peer({"addr", "add", "10.77.0.3/24", "dev", bed_->link().peer_if})) {
      close_bed();
      why_ = "cannot add a second peer address";
    }
  }
  static void TearDownTestSuite() { close_bed(); }
  void TearDown() override {
    if (bed_) {
      bed_->in_peer([&] { dev_.stop(); });
      bed_->leave();
    }
  }
  void start_device() {
    bool ok = false;
    bed_->in_peer([&] { ok = dev_.start(bed_->link().peer_addr); });
    ASSERT_TRUE(ok);
  }
  ruvo::arc::endpoint device() const { return {bed_->link().peer_addr, 4440}; }

  testbed::FakeDante dev_;
};

TEST_F(ArcClient, AnswersTheSecondSendWithTheSameSequence) {
  dev_.drop_first = 1;
  start_device();
  ruvo::arc::client c;
  const auto req = ruvo::wire::build_get_channel_count(77);
  const auto reply = c.exchange(device(), req, 77);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(ruvo::wire::be16_at(reply->data(), 4), 77);
  const auto seen = dev_.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], req);
  EXPECT_EQ(seen[1], req);
}

TEST_F(ArcClient, IgnoresOtherSendersAndStrays) {
  // First request answered only from another port and another address:
  // both ignored; the resend gets the real answer, preceded by a 9-byte
  // datagram and one with another sequence.
  dev_.wrong_port_first = 1;
  dev_.wrong_address = "10.77.0.3";
  dev_.strays = true;
  start_device();
  ruvo::arc::client c;
  const auto t0 = std::chrono::steady_clock::now();
  const auto reply = c.exchange(device(), ruvo::wire::build_get_channel_count(5), 5);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->size(), 24u);
  EXPECT_EQ(ruvo::wire::be16_at(reply->data(), 4), 5);
  EXPECT_EQ(dev_.requests().size(), 2u);
  EXPECT_GE(took, 450ms);  // the first attempt ran to its deadline

  // With no retries the ignored answers leave nothing.
  dev_.stop();
  testbed::FakeDante again;
  again.wrong_port_first = 1;
  bool ok = false;
  bed_->in_peer([&] { ok = again.start(bed_->link().peer_addr); });
  ASSERT_TRUE(ok);
  c.retries = 0;
  EXPECT_FALSE(c.exchange(device(), ruvo::wire::build_get_channel_count(6), 6).has_value());
  EXPECT_EQ(again.requests().size(), 1u);
  bed_->in_peer([&] { again.stop(); });
}

TEST_F(ArcClient, SilentDeviceCostsEveryAttempt) {
  dev_.silent = true;
  start_device();
  ruvo::arc::client c;
  c.timeout_ms = 100;
  EXPECT_FALSE(c.exchange(device(), ruvo::wire::build_get_channel_count(1), 1).has_value());
  EXPECT_EQ(dev_.requests().size(), 3u);

  c.timeout_ms = 0;
  EXPECT_FALSE(c.exchange(device(), ruvo::wire::build_get_channel_count(2), 2).has_value());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(dev_.requests().size(), 4u);  // sent once, not waited for
}

TEST_F(ArcClient, HostThatIsNoDottedQuadSendsNothing) {
  start_device();
  ruvo::arc::client c;
  for (const char* host : {"device.local", "10.77.0.2.1", "10.77.0.256", ""})
    EXPECT_FALSE(c.exchange({host, 4440}, ruvo::wire::build_get_channel_count(1), 1).has_value()) << host;
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(dev_.requests().empty());
}

}  // namespace
