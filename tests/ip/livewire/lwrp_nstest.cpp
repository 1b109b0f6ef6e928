// The LWRP client against a scripted node on TCP port 93 in the peer
// namespace: reading destinations, routing, and the time bounds that keep a
// slow or silent node from holding the caller.
#include "ip/livewire/lwrp.h"

#include <gtest/gtest.h>

#include "fake_terminal.h"
#include "support/bed_suite.h"

namespace lw = ip::livewire;
using namespace std::chrono_literals;
using lwtest::FakeTerminal;
using lwtest::PeerTerminal;

namespace {

// The second destination has its keys in the other order and an empty address, so the parser can't
// rely on position.
const std::string REPLY =
    "VER LWRP:1.4.2 DEVN:\"xNode\" SYSV:2.0.0 NSRC:4 NDST:2\r\n"
    "DST 1 ADDR:\"239.192.1.2\" NAME:\"Studio A\"\r\n"
    "DST 2 NAME:\"Booth\" ADDR:\"\"\r\n"
    "END\r\n";

// One terminal serves the whole suite, so its mode, reply and records carry over from test to test
// unless SetUp resets them.
class Lwrp : public testbed::BedSuite<Lwrp> {
 protected:
  // The terminal is constructed, and its wait for the listening socket done, before this thread
  // enters the dut side. Without a bed, terminal_ stays null.
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    terminal_ = new PeerTerminal(*bed_);
    bed_->enter_dut();
  }
  static void TearDownTestSuite() {
    // Deleting the terminal stops and joins its server thread, which has to happen while the bed
    // still exists. If no bed was opened this deletes a null pointer, which does nothing.
    delete terminal_;
    terminal_ = nullptr;
    close_bed();
  }
  void SetUp() override {
    BedSuite::SetUp();
    // A skipped test may have no terminal, so this return must come before terminal_ is used.
    if (IsSkipped()) return;
    terminal_->set_mode(FakeTerminal::Mode::reply);
    terminal_->set_reply(REPLY);
    terminal_->clear();
  }
  const std::string& peer() const { return bed_->link().peer_addr; }

  static inline PeerTerminal* terminal_ = nullptr;
};

}  // namespace

TEST_F(Lwrp, QueryReadsTheDestinations) {
  const auto dests = lw::query_lwrp(peer());
  ASSERT_TRUE(dests);
  const std::vector<lw::Dest> want = {{"Studio A", "239.192.1.2", "239.192.1.2", 1, 258}, {"Booth", "", "", 2, 0}};
  EXPECT_EQ(*dests, want);
  // The terminal stores one entry per connection, so a single entry shows that both commands went
  // over the same connection.
  ASSERT_EQ(terminal_->received().size(), 1u);
  EXPECT_EQ(terminal_->received()[0], "VER\r\nDST\r\n");
}

TEST_F(Lwrp, QueryFailures) {
  terminal_->set_reply("DST 1 ADDR:\"239.192.1.2\"\r\nEND\r\n");
  EXPECT_FALSE(lw::query_lwrp(peer())) << "a reply without VER";
  terminal_->set_reply("VER LWRP:1.0\r\nEND\r\n");
  const auto none = lw::query_lwrp(peer());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  // Nobody listens on the dut side's own port 93.
  EXPECT_FALSE(lw::query_lwrp(bed_->link().dut_addr));
}

TEST_F(Lwrp, PartialReplyIsReadAsFarAsItGoes) {
  terminal_->set_mode(FakeTerminal::Mode::partial);
  // The terminal sends the first half of these 76 bytes. That is 38: the 12-byte VER line and the
  // 26-byte DST 1 line.
  terminal_->set_reply("VER LWRP:1\r\nDST 1 ADDR:\"239.192.0.5\"\r\nDST 2 ADDR:\"239.192.0.6\"\r\nDST 3 ADDR:\"");
  const auto t0 = std::chrono::steady_clock::now();
  const auto dests = lw::query_lwrp(peer());
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(dests);
  ASSERT_GE(dests->size(), 1u);
  EXPECT_EQ(dests->at(0).multicast, "239.192.0.5");
  EXPECT_GE(took, 700ms) << "the read time-out ends the reply";
  // The terminal would hold the connection open for 2.5 s, so finishing under 2 s shows that the
  // client gave up by itself.
  EXPECT_LT(took, 2s);
}

// A byte every 100 ms keeps each single read from timing out, so only a limit on the whole
// exchange can end it. The terminal would go on for about a minute.
TEST_F(Lwrp, TricklingNodeIsCutOffByTheDeadline) {
  terminal_->set_mode(FakeTerminal::Mode::trickle);
  const auto t0 = std::chrono::steady_clock::now();
  (void)lw::query_lwrp(peer());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 4s) << "a byte every 100 ms would otherwise hold 64 reads";
  EXPECT_GE(took, 2500ms);
}

TEST_F(Lwrp, RouteSendsLoginAndTheDstCommand) {
  struct Case {
    const char* stream;
    std::uint16_t port;
    const char* sent;
  };
  // Port 5004 is left out of the address and another port is appended to it. An empty stream sends
  // an empty ADDR.
  const Case cases[] = {
      {"239.192.1.2", 5004, "LOGIN \r\nDST 2 ADDR:\"239.192.1.2\"\r\n"},
      {"239.69.1.10", 5006, "LOGIN \r\nDST 2 ADDR:\"239.69.1.10:5006\"\r\n"},
      {"", 5004, "LOGIN \r\nDST 2 ADDR:\"\"\r\n"},
  };
  for (const auto& c : cases) {
    // Drops the previous case's record, since each case expects exactly one.
    terminal_->clear();
    terminal_->set_reply("ERROR 1000 bad command\r\n");  // not examined
    const auto r = lw::route(peer(), 2, c.stream, c.port);
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_EQ(terminal_->received().size(), 1u);
    EXPECT_EQ(terminal_->received()[0], c.sent);
  }
  terminal_->clear();
  EXPECT_EQ(lw::route(peer(), 0, "239.192.1.2", 5004).error(), "invalid destination port");
  EXPECT_EQ(terminal_->connections(), 0) << "bad arguments never connect";
  // Nothing listens on the dut's own address, so the system's error text comes back to the caller.
  const auto refused = lw::route(bed_->link().dut_addr, 1, "239.192.1.2", 5004);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Connection refused");
}
