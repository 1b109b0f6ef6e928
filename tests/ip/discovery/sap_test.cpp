// SAP datagram reading and its effect on the stream table: keys, fields,
// deletions, publications, the hand-off to device discovery and ageing.
#include "ip/discovery/sap.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ip/discovery/probe.h"
#include "ip/discovery/publish.h"
#include "model/time.h"
#include "sap_packet.h"

namespace disc = ip::discovery;
using saptest::Packet;

namespace {

const net::Ipv4 SENDER = net::Ipv4::from_octets(192, 168, 1, 20);

// The 1234 is the receive time in milliseconds and comes back as lastSeenMs.
std::optional<disc::SapMessage> parse(const Packet& p) {
  return disc::parse_sap(saptest::build(p), SENDER, "en0", 1234);
}

// For datagrams that build() can't make, such as truncated ones or lengths that don't match the
// data.
std::optional<disc::SapMessage> parse_raw(const saptest::Bytes& b) { return disc::parse_sap(b, SENDER, "en0", 1234); }

}  // namespace

// The key is the sender plus the hash as four lower-case hex digits. Hash 0 identifies nothing, so
// the key falls back to destination and port, and without a c= line to sender and session name.
// The last two rows show that a missing name or payload type leaves a hash key unchanged.
TEST(ParseSap, StreamKeys) {
  struct Case {
    const char* what;
    Packet packet;
    const char* id;
    const char* name;
  };
  const Case cases[] = {
      {"hash", {.hash = 0x1a2b, .sdp = saptest::sdp("Studio")}, "aes67:192.168.1.20:1a2b", "Studio"},
      {"small hash padded", {.hash = 0x00f, .sdp = saptest::sdp("S")}, "aes67:192.168.1.20:000f", "S"},
      {"hash 0: destination and port", {.hash = 0, .sdp = saptest::sdp("S")}, "aes67:239.69.1.10:5004", "S"},
      {"hash 0, no connection", {.hash = 0, .sdp = saptest::sdp("Desk", "")}, "aes67:192.168.1.20/Desk", "Desk"},
      {"no s= line", {.hash = 0x1a2b, .sdp = saptest::sdp("")}, "aes67:192.168.1.20:1a2b", "AES67 192.168.1.20:1a2b"},
      {"no payload type",
       {.hash = 0x1a2b, .payload_type = "", .sdp = saptest::sdp("X")},
       "aes67:192.168.1.20:1a2b",
       "X"},
  };
  for (const auto& c : cases) {
    const auto m = parse(c.packet);
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(m) << c.what;
    EXPECT_FALSE(m->deletion);
    EXPECT_EQ(m->stream.id, c.id) << c.what;
    EXPECT_EQ(m->stream.name, c.name) << c.what;
  }
}

// Follows one complete announcement into the record, then one with the optional SDP lines left
// out.
TEST(ParseSap, RecordFields) {
  const auto m = parse({.sdp = saptest::sdp("Studio A")});
  ASSERT_TRUE(m);
  const auto& s = m->stream;
  EXPECT_EQ(s.protocol, model::Protocol::aes67);
  EXPECT_EQ(s.source, "192.168.1.20");
  EXPECT_EQ(s.destination, "239.69.1.10");
  EXPECT_EQ(s.port, 5004);
  EXPECT_EQ(s.nic, "en0");
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.sampleRate, 48000u);
  EXPECT_EQ(s.codec, "L24 (AES67)");
  EXPECT_EQ(s.lastSeenMs, 1234u);
  EXPECT_EQ(s.sdp, saptest::sdp("Studio A"));
  // The comparison covers order as well as content: the rows are a list, and the second half of
  // this test reads them by index.
  const model::DetailRows rows = {
      {"Session", "Studio A"}, {"Multicast", "239.69.1.10"}, {"Source", "192.168.1.20"}, {"Discovery", "SAP / SDP"}};
  EXPECT_EQ(s.detail, rows);
  EXPECT_FALSE(s.redundant);
  EXPECT_TRUE(s.legs.empty());

  // No s=, c= or rtpmap line, but the datagram is still accepted. Channels and rate become 0 and
  // the codec a general label, while the Session and Multicast rows keep their places and show a
  // dash.
  const auto bare = parse({.sdp = saptest::sdp("", "", 5004, "")});
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->stream.channels, 0);
  EXPECT_EQ(bare->stream.sampleRate, 0u);
  EXPECT_EQ(bare->stream.codec, "AES67 / SDP");
  EXPECT_EQ(bare->stream.detail[0].second, "\u2014");
  EXPECT_EQ(bare->stream.detail[1].second, "\u2014");
}

TEST(ParseSap, HeaderLengthsAndSdpSearch) {
  // Authentication length 2: the search starts at byte 16, so a "v=0" inside
  // the authentication data is not the SDP.
  Packet auth{.auth_words = 2, .payload_type = "", .sdp = saptest::sdp("Auth")};
  auto bytes = saptest::build(auth);
  // Byte 8 is the first after the fixed header, so this overwrites the start of the 8
  // authentication bytes (8 to 15). A search from byte 8 would return an SDP that starts with the
  // 0xAA filler behind it, and the name would not be "Auth".
  std::copy_n("v=0", 3, bytes.begin() + 8);
  const auto m = parse_raw(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->stream.name, "Auth");
  EXPECT_TRUE(m->stream.sdp.starts_with("v=0\r\no=-"));

  // Eight header bytes and two more. The pair with eleven bytes below pins the limit: "v=0" itself
  // is the shortest payload that is accepted.
  saptest::Bytes ten = {0x20, 0, 0x1a, 0x2b, 127, 0, 0, 1, 'v', '='};
  EXPECT_FALSE(parse_raw(ten)) << "fewer than three bytes after the header";
  saptest::Bytes eleven = {0x20, 0, 0x1a, 0x2b, 127, 0, 0, 1, 'v', '=', '0'};
  const auto tiny = parse_raw(eleven);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->stream.sdp, "v=0");
  // Seven bytes, one short of the fixed header.
  EXPECT_FALSE(parse_raw({0x20, 0, 0, 0, 0, 0, 0}));
  // 200 words are 800 bytes, which would put the payload at byte 808 of an 11-byte datagram. The
  // "v=0" at byte 8 must not be found in spite of that.
  saptest::Bytes long_auth = {0x20, 200, 0x1a, 0x2b, 127, 0, 0, 1, 'v', '=', '0'};
  EXPECT_FALSE(parse_raw(long_auth)) << "authentication data past the end";
  // The declared payload type is no substitute for the version line.
  EXPECT_FALSE(parse({.payload_type = "application/sdp", .sdp = "o=- 1 1 IN IP4 1.2.3.4\r\n"})) << "no v=0";
  // Invalid UTF-8 in the SDP is replaced, so the record can be published.
  const auto bad = parse({.sdp = saptest::sdp("Bad\xff")});
  ASSERT_TRUE(bad);
  // The single byte 0xff becomes U+FFFD, which takes three bytes in UTF-8.
  EXPECT_EQ(bad->stream.name, "Bad\xEF\xBF\xBD");
}

// A leg needs a label from a=mid and an address of its own. The first SDP gives each media section
// both, so two legs come out in the order of the sections.
TEST(ParseSap, DuplicationGroupMarksRedundant) {
  const std::string two_legs =
      "v=0\r\ns=Dual\r\na=group:DUP primary secondary\r\n"
      "m=audio 5004 RTP/AVP 96\r\nc=IN IP4 239.1.1.1/32\r\na=mid:primary\r\n"
      "m=audio 5004 RTP/AVP 96\r\nc=IN IP4 239.2.2.2/32\r\na=mid:secondary\r\n";
  const auto m = parse({.sdp = two_legs});
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->stream.redundant);
  ASSERT_EQ(m->stream.legs.size(), 2u);
  EXPECT_EQ(m->stream.legs[0], (model::StreamLeg{"primary", "239.1.1.1", 5004}));
  EXPECT_EQ(m->stream.legs[1], (model::StreamLeg{"secondary", "239.2.2.2", 5004}));
  EXPECT_EQ(m->stream.destination, "239.1.1.1") << "the first c= line counts, at media level too";

  // Here the only c= line stands at session level, before the first m= line. The group still marks
  // the stream redundant, but the sections have no addresses of their own and no legs are listed.
  const auto one = parse({.sdp = "v=0\r\ns=One\r\na=group:DUP a b\r\nc=IN IP4 239.1.1.1/32\r\n"
                                 "m=audio 5004 RTP/AVP 96\r\na=mid:a\r\nm=audio 5004 RTP/AVP 96\r\na=mid:b\r\n"});
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->stream.redundant);
  EXPECT_TRUE(one->stream.legs.empty());
}

// A deletion has to yield the same key as the announcement it cancels. With a hash, sender and
// hash are enough; with hash 0 the key comes from the SDP, so a deletion without "v=0" is rejected
// and one with the full SDP is accepted.
TEST(ParseSap, Deletions) {
  // RFC 2974 deletions may carry only the o= line.
  const auto only_origin = parse(
      {.deletion = true, .hash = 0x1a2b, .payload_type = "", .sdp = "o=- 1 1 IN IP4 192.168.1.20\r\n"});
  ASSERT_TRUE(only_origin);
  EXPECT_TRUE(only_origin->deletion);
  EXPECT_EQ(only_origin->stream.id, "aes67:192.168.1.20:1a2b");
  // With hash 0 the key needs the SDP.
  EXPECT_FALSE(parse({.deletion = true, .hash = 0, .sdp = "o=- 1 1 IN IP4 192.168.1.20\r\n"}));
  const auto full = parse({.deletion = true, .hash = 0, .sdp = saptest::sdp("S")});
  ASSERT_TRUE(full);
  EXPECT_EQ(full->stream.id, "aes67:239.69.1.10:5004");
}

// Feeds datagrams through handle_sap_datagram into a real store, with a recording application for
// the publications and a replaced probe that notes each hand-off to device discovery as
// "address@nic".
class SapTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replaced probe is kept and put back in TearDown. The lambda holds this, so it must not
    // stay installed once the fixture is gone.
    previous_ = disc::set_webui_probe([this](const std::shared_ptr<model::AppHandle>&, net::Ipv4 a,
                                             const std::string& nic) { probes_.push_back(a.to_string() + "@" + nic); });
  }
  void TearDown() override { disc::set_webui_probe(previous_); }

  disc::SapOutcome feed(const Packet& p, net::Ipv4 from = SENDER, const std::string& nic = "en0") {
    return disc::handle_sap_datagram(saptest::build(p), from, nic, store_, shared_app_);
  }
  std::size_t publications() const { return app_.payloads(disc::EVENT_STREAMS).size(); }

  disc::Store store_;
  std::shared_ptr<model::RecordingApp> shared_app_ = std::make_shared<model::RecordingApp>();
  // Refers into shared_app_ and so has to be declared after it: members are initialized in order
  // of declaration.
  model::RecordingApp& app_ = *shared_app_;
  std::vector<std::string> probes_;
  disc::WebuiProbe previous_;
};

// The packets leave the hash at its default, so the feeds all hit one id, and only the name or the
// interface differs between them.
TEST_F(SapTable, ChangesPublishRefreshesDoNot) {
  EXPECT_EQ(feed({.sdp = saptest::sdp("A")}), disc::SapOutcome::changed);
  EXPECT_EQ(publications(), 1u);
  EXPECT_EQ(app_.payloads(disc::EVENT_DUPLICATES).size(), 1u);
  EXPECT_EQ(feed({.sdp = saptest::sdp("A")}), disc::SapOutcome::unchanged);
  EXPECT_EQ(publications(), 1u) << "a mere refresh publishes nothing";
  // Same hash, new session name: the entry is replaced, not added, which the single published
  // stream below confirms.
  EXPECT_EQ(feed({.sdp = saptest::sdp("B")}), disc::SapOutcome::changed);
  EXPECT_EQ(publications(), 2u);
  const auto streams = nlohmann::json::parse(app_.payloads(disc::EVENT_STREAMS).back());
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["name"], "B");
  EXPECT_EQ(probes_, (std::vector<std::string>{"192.168.1.20@en0", "192.168.1.20@en0", "192.168.1.20@en0"}))
      << "every announcement, changed or not, goes to device discovery";

  // The same stream heard on a second interface keeps one entry, with the
  // nic of the last announcement.
  EXPECT_EQ(feed({.sdp = saptest::sdp("B")}, SENDER, "en1"), disc::SapOutcome::unchanged);
  EXPECT_EQ(store_.size(), 1u);
  EXPECT_EQ(store_.find("aes67:192.168.1.20:1a2b")->nic, "en1");
}

// Two streams are stored so that the deletion can be seen to take only its own. It carries the
// default hash 0x1a2b, and the stream with 0x0bad remains.
TEST_F(SapTable, DeletionRemovesAndPublishesOnce) {
  feed({.sdp = saptest::sdp("A")});
  feed({.hash = 0x0bad, .sdp = saptest::sdp("Other", "239.69.1.11")});
  const auto before = publications();
  EXPECT_EQ(feed({.deletion = true, .payload_type = "", .sdp = "o=- 1 1 IN IP4 192.168.1.20\r\n"}),
            disc::SapOutcome::changed);
  EXPECT_EQ(publications(), before + 1);
  EXPECT_FALSE(store_.find("aes67:192.168.1.20:1a2b"));
  // This one carries a full SDP, yet it must not bring the stream back.
  EXPECT_EQ(feed({.deletion = true, .sdp = saptest::sdp("A")}), disc::SapOutcome::unchanged);
  EXPECT_EQ(publications(), before + 1) << "a repeated deletion does nothing";
  EXPECT_EQ(probes_.size(), 2u) << "deletions are not handed to device discovery";
  const auto streams = nlohmann::json::parse(app_.payloads(disc::EVENT_STREAMS).back());
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0]["id"], "aes67:192.168.1.20:0bad");
}

// One datagram has a whole header but no version line, the other is shorter than a header. Both
// leave table, publications and probes as they were.
TEST_F(SapTable, IgnoredDatagramsTouchNothing) {
  EXPECT_EQ(feed({.payload_type = "", .sdp = "garbage without a version line"}), disc::SapOutcome::ignored);
  EXPECT_EQ(disc::handle_sap_datagram(saptest::Bytes{1, 2, 3}, SENDER, "en0", store_, shared_app_),
            disc::SapOutcome::ignored);
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(publications(), 0u);
  EXPECT_TRUE(probes_.empty());
}

// With a time-to-live of 120 s, the stream is 200 s old at the first check but was refreshed 100 s
// ago, so it stays. Another 20 s make exactly 120 s since the refresh, and it goes.
TEST_F(SapTable, RefreshKeepsAStreamFromAgeingOut) {
  model::TestClock clock;
  store_.set_stream_ttl_secs(120);
  feed({.sdp = saptest::sdp("A")});
  clock.advance(std::chrono::seconds(100));
  feed({.sdp = saptest::sdp("A")});
  clock.advance(std::chrono::seconds(100));
  EXPECT_FALSE(store_.age_out());
  EXPECT_TRUE(store_.find("aes67:192.168.1.20:1a2b"));
  clock.advance(std::chrono::seconds(20));
  EXPECT_TRUE(store_.age_out());
}

// The wait restarts when due() returns true: after the hit at 2000 ms, 3500 ms is only 1500 ms
// later, and 4100 ms is 2100 ms later. A call that returns false does not postpone the next hit.
TEST(AgeOutTimer, RunsAtMostEveryTwoSeconds) {
  const auto t0 = model::Instant{} + std::chrono::hours(1);
  disc::AgeOutTimer timer(t0);
  EXPECT_FALSE(timer.due(t0 + std::chrono::milliseconds(1999)));
  EXPECT_TRUE(timer.due(t0 + std::chrono::milliseconds(2000)));
  EXPECT_FALSE(timer.due(t0 + std::chrono::milliseconds(3500)));
  EXPECT_TRUE(timer.due(t0 + std::chrono::milliseconds(4100)));
}
