// The Dante and RAVENNA merges of the stream table: refresh without
// replacement, device query merge, receive-channel list, SDP merge, the
// Dante address list.
#include <gtest/gtest.h>

#include <chrono>

#include "ip/discovery/dante_poll.h"
#include "ip/discovery/store_dante.h"
#include "net/ipv4.h"

namespace {

using namespace ip::discovery;
using namespace std::chrono_literals;
using model::Protocol;

constexpr std::string_view SDP =
    "v=0\r\no=- 1 1 IN IP4 10.77.0.2\r\ns=Session-1\r\nc=IN IP4 239.69.2.10/1\r\nt=0 0\r\n"
    "m=audio 5004 RTP/AVP 98\r\na=rtpmap:98 L24/48000/2\r\na=ptime:1\r\n";

// Reads the last-seen instant under the store's lock and returns it by value. The id must already
// be stored, because at() does not insert a missing one.
model::Instant seen(const Store& s, const std::string& id) {
  return s.with_lock([&](const Store::Map& m) { return m.at(id).seen; });
}

struct Fixture {
  Store store;
  Fixture() {
    store.upsert(mdns_stream(Protocol::dante, "Box", "10.77.0.2", "dut0"));
    store.upsert(mdns_stream(Protocol::ravenna, "Session-1", "10.77.0.3", "dut0"));
  }
};

TEST(DanteStore, MdnsStreamEntries) {
  const auto d = mdns_stream(Protocol::dante, "", "10.0.0.9", "eth0");
  EXPECT_EQ(d.id, "dante:10.0.0.9");
  // With no name, the address stands in as the display name, while the Service row shows a dash
  // instead of repeating the address.
  EXPECT_EQ(d.name, "10.0.0.9");
  EXPECT_EQ(d.codec, "Dante · mDNS");
  EXPECT_EQ(d.detail, (model::DetailRows{{"Service", "—"}, {"Source", "10.0.0.9"}, {"Discovery", "mDNS / DNS-SD"}}));
  EXPECT_GT(d.lastSeenMs, 0u);
  const auto r = mdns_stream(Protocol::ravenna, "Mic 1", "10.0.0.8", "eth0");
  EXPECT_EQ(r.id, "ravenna:Mic 1");
  EXPECT_EQ(r.codec, "RAVENNA · mDNS");
  // A RAVENNA id falls back to the address when the session has no name, so that the id still
  // tells streams apart.
  EXPECT_EQ(mdns_stream(Protocol::ravenna, "", "10.0.0.8", "e").id, "ravenna:10.0.0.8");
  EXPECT_EQ(session_label("Mic 1._rtsp._tcp.local."), "Mic 1");
  EXPECT_EQ(session_label("Plain"), "Plain");
}

TEST(DanteStore, TouchKeepsWhatMergesWrote) {
  Fixture f;
  model::TestClock clock;
  ASSERT_TRUE(apply_sdp(f.store, "ravenna:Session-1", SDP));
  const auto before = *f.store.find("ravenna:Session-1");
  const auto t0 = seen(f.store, "ravenna:Session-1");
  // The clock has to move before the touch, otherwise the strict comparison of the seen times
  // below could not hold.
  clock.advance(3s);
  // The first flag says that the id was found, the second that the name changed. An unknown id
  // gives false for both and is not created.
  EXPECT_EQ(touch_or_rename(f.store, "ravenna:Session-1", "Session-1"), (TouchResult{true, false}));
  EXPECT_GT(seen(f.store, "ravenna:Session-1"), t0);
  // The stream compares equal although its seen time moved, so a plain refresh does not count as a
  // content change and loses nothing the SDP merge wrote.
  EXPECT_EQ(*f.store.find("ravenna:Session-1"), before);
  EXPECT_EQ(touch_or_rename(f.store, "ravenna:Session-1", "Renamed"), (TouchResult{true, true}));
  auto after = *f.store.find("ravenna:Session-1");
  EXPECT_EQ(after.name, "Renamed");
  // Putting the old name back and comparing the whole record proves that the rename touched no
  // other field.
  after.name = before.name;
  EXPECT_EQ(after, before);
  EXPECT_EQ(touch_or_rename(f.store, "ravenna:none", "x"), (TouchResult{false, false}));
}

TEST(DanteStore, ApplyDanteCases) {
  const auto mcast = net::Ipv4::parse("239.69.1.2")->value;
  const auto ucast = net::Ipv4::parse("10.77.0.5")->value;
  struct Case {
    const char* what;
    dante::DanteInfo info;
    const char* destination;
    const char* row;
    const char* codec;
  };
  // The initialisers run: transmit names, transmit count, receive count, sample rate, bit depth,
  // port, multicast, unicast. The depth picks the codec, so 16 gives L16 and 32 gives L32, while 0
  // (nothing reported) falls back to L24. The "(unicast)" mark appears only in the detail row,
  // never in the destination.
  const Case cases[] = {
      {"multicast",
       {{"A", "B"}, 2, 2, 48000, 24, 5004, mcast, std::nullopt},
       "239.69.1.2",
       "239.69.1.2",
       "L24 (Dante)"},
      {"unicast only",
       {{"A"}, 1, 0, 48000, 16, 4321, std::nullopt, ucast},
       "10.77.0.5",
       "10.77.0.5 (unicast)",
       "L16 (Dante)"},
      {"nothing found", {{}, std::nullopt, std::nullopt, 0, 0, 0, std::nullopt, std::nullopt}, "", "—", "L24 (Dante)"},
      {"multicast wins over unicast",
       {{"A"}, 1, 0, 96000, 32, 5006, mcast, ucast},
       "239.69.1.2",
       "239.69.1.2",
       "L32 (Dante)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh store, since a merge keeps earlier values where the new answer has
    // none.
    Fixture f;
    // Even the "nothing found" case is a change, because the codec text and the Discovery row move
    // on from their mDNS values.
    EXPECT_TRUE(apply_dante(f.store, "dante:10.77.0.2", c.info));
    const auto r = *f.store.find("dante:10.77.0.2");
    EXPECT_EQ(r.destination, c.destination);
    EXPECT_EQ(r.codec, c.codec);
    EXPECT_EQ(
        r.detail,
        (model::DetailRows{
            {"Service", "Box"}, {"Destination", c.row}, {"Source", "10.77.0.2"}, {"Discovery", "mDNS + Dante/ARC"}}));
    EXPECT_EQ(r.txChannels, c.info.txChannelNames);
    if (c.info.port != 0) {
      EXPECT_EQ(r.port, c.info.port);
    }
  }
}

TEST(DanteStore, ApplyDanteChangeRules) {
  Fixture f;
  model::TestClock clock;
  const std::string id = "dante:10.77.0.2";
  const dante::DanteInfo info{{"A", "B"}, 2, 4, 48000, 24, 5004, net::Ipv4::parse("239.69.1.2")->value, std::nullopt};
  ASSERT_TRUE(apply_dante(f.store, id, info));
  const auto t0 = seen(f.store, id);
  clock.advance(2s);
  EXPECT_FALSE(apply_dante(f.store, id, info)) << "same answer, same codec";
  // An identical answer leaves the seen time at t0 although the clock advanced 2 s, so repeated
  // equal answers do not refresh the record.
  EXPECT_EQ(seen(f.store, id), t0);

  // An empty name list and zero rate/port keep what is stored.
  dante::DanteInfo partial;
  // The count equals the stored 2, so the only field filled in brings no news.
  partial.txChannelCount = 2;
  EXPECT_FALSE(apply_dante(f.store, id, partial));
  EXPECT_EQ(f.store.find(id)->txChannels, (std::vector<std::string>{"A", "B"}));

  dante::DanteInfo zero;
  // A reported count of zero is not the same as no count. It clears the transmit names and the
  // destination, while the receive count of 4 and the rate of 48000, which this answer does not
  // report, stay.
  zero.txChannelCount = 0;
  EXPECT_TRUE(apply_dante(f.store, id, zero));
  const auto r = *f.store.find(id);
  EXPECT_TRUE(r.destination.empty());
  EXPECT_TRUE(r.txChannels.empty());
  EXPECT_EQ(r.channels, 0);
  EXPECT_EQ(r.rxChannels, 4);
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_FALSE(apply_dante(f.store, "dante:10.9.9.9", info));
  EXPECT_EQ(f.store.size(), 2u);
}

TEST(DanteStore, RxChannelList) {
  Fixture f;
  const std::string id = "dante:10.77.0.2";
  std::vector<model::DanteRxChannel> list{{1, "In 1", "Tx", "Ch 1", "0x0001"}, {2, "In 2", "", "", ""}};
  EXPECT_TRUE(apply_dante_rx_channels(f.store, id, list));
  EXPECT_FALSE(apply_dante_rx_channels(f.store, id, list));
  // A new status on one channel is enough to make the list a change, even with every name the
  // same.
  list[0].subStatus = "0x0009";
  EXPECT_TRUE(apply_dante_rx_channels(f.store, id, list));
  EXPECT_EQ(f.store.find(id)->rxChannelList, list);
  EXPECT_EQ(f.store.find(id)->rxChannels, 0) << "the count comes from the query only";
  EXPECT_FALSE(apply_dante_rx_channels(f.store, "dante:none", list));
}

TEST(DanteStore, ApplySdpCases) {
  struct Case {
    const char* what;
    std::string sdp;
    const char* destination;
    std::uint16_t channels;
    const char* session;
    const char* multicast;
  };
  // The channel count follows the rtpmap: "L24/48000/2" gives 2, "L24/48000" without a third part
  // gives 1, and no audio section gives 0. An empty and a missing s= line both show a dash, and
  // the "/32" suffix is cut from the address.
  const Case cases[] = {
      {"full", std::string(SDP), "239.69.2.10", 2, "Session-1", "239.69.2.10"},
      {"no c=", "v=0\r\ns=X\r\nm=audio 5004 RTP/AVP 98\r\na=rtpmap:98 L24/48000\r\n", "", 1, "X", "—"},
      {"empty s=", "v=0\r\ns=\r\nc=IN IP4 239.1.1.1/32\r\n", "239.1.1.1", 0, "—", "239.1.1.1"},
      {"no s=", "v=0\r\nc=IN IP4 239.1.1.2\r\n", "239.1.1.2", 0, "—", "239.1.1.2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const std::string id = "ravenna:Session-1";
    ASSERT_TRUE(apply_sdp(f.store, id, c.sdp));
    const auto r = *f.store.find(id);
    EXPECT_EQ(r.sdp, c.sdp);
    EXPECT_EQ(r.destination, c.destination);
    EXPECT_EQ(r.channels, c.channels);
    // The mDNS name stays even when the SDP carries another one, such as X; that one goes into the
    // Session row only.
    EXPECT_EQ(r.name, "Session-1");
    EXPECT_EQ(r.detail, (model::DetailRows{{"Service", "Session-1"},
                                           {"Session", c.session},
                                           {"Multicast", c.multicast},
                                           {"Source", "10.77.0.3"},
                                           {"Discovery", "mDNS + RTSP/SDP"}}));
    EXPECT_FALSE(apply_sdp(f.store, id, c.sdp)) << "same text again";
  }
  Fixture f;
  ASSERT_TRUE(apply_sdp(f.store, "ravenna:Session-1", SDP));
  const auto r = *f.store.find("ravenna:Session-1");
  EXPECT_EQ(r.codec, "L24 (RAVENNA)");
  EXPECT_EQ(r.sampleRate, 48000u);
  EXPECT_EQ(r.port, 5004);
  // A later SDP without c= keeps the destination; one without a group clears legs.
  ASSERT_TRUE(apply_sdp(f.store, "ravenna:Session-1", "v=0\r\ns=Y\r\n"));
  EXPECT_EQ(f.store.find("ravenna:Session-1")->destination, "239.69.2.10");
  EXPECT_FALSE(apply_sdp(f.store, "ravenna:gone", SDP));
  EXPECT_EQ(f.store.size(), 2u);
}

TEST(DanteStore, RedundantSdpSetsLegs) {
  Fixture f;
  // The DUP group ties the two audio sections together by their mid values a and b, and each
  // section has its own group address, so one leg is expected per section.
  const std::string sdp =
      "v=0\r\ns=R\r\na=group:DUP a b\r\nm=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.1.1.1/32\r\na=mid:a\r\n"
      "m=audio 5004 RTP/AVP 98\r\nc=IN IP4 239.1.2.1/32\r\na=mid:b\r\n";
  ASSERT_TRUE(apply_sdp(f.store, "ravenna:Session-1", sdp));
  const auto r = *f.store.find("ravenna:Session-1");
  EXPECT_TRUE(r.redundant);
  EXPECT_EQ(r.legs.size(), 2u);
}

TEST(DanteStore, DanteIps) {
  Store empty;
  EXPECT_TRUE(dante_ips(empty).empty());
  Fixture f;
  // An empty address would give a bare id, so the test sets its own. The list must leave this
  // record out, along with the fixture's RAVENNA stream at 10.77.0.3.
  auto blank = mdns_stream(Protocol::dante, "X", "", "dut0");
  blank.id = "dante:blank";
  f.store.upsert(blank);
  f.store.upsert(mdns_stream(Protocol::dante, "Y", "10.77.1.2", "dut1"));
  auto ips = dante_ips(f.store);
  // Sorted first, so the test does not depend on the order in which the store is walked.
  std::sort(ips.begin(), ips.end());
  EXPECT_EQ(ips, (std::vector<std::string>{"10.77.0.2", "10.77.1.2"}));
}

}  // namespace

namespace {

// A session description of `bytes` bytes with the fields of SDP.
std::string padded_sdp(std::size_t bytes) {
  std::string s(SDP);
  s += "a=x-pad:";
  // Two bytes are held back for the closing line break, which makes the result exactly `bytes`
  // long. The size must exceed SDP plus the attribute prefix, or resize would cut into the fields.
  s.resize(bytes - 2, 'p');
  return s + "\r\n";
}

TEST(DanteStore, ApplySdpKeepsTextsWithinTheBudget) {
  constexpr std::size_t MB = 1024 * 1024;
  Fixture f;
  // Room for all but one megabyte of the budget, held by another stream.
  auto big = mdns_stream(Protocol::ravenna, "Big", "10.77.0.4", "dut0");
  // This leaves exactly 1 MiB free, so the 2 MiB text below cannot fit until this stream is
  // removed.
  big.sdp = padded_sdp(Store::SDP_BUDGET - MB);
  f.store.upsert(big);
  const std::string id = "ravenna:Session-1";

  // A 2 MiB description does not fit: its fields are merged, the text not.
  const auto text = padded_sdp(2 * MB);
  EXPECT_TRUE(apply_sdp(f.store, id, text));
  auto rec = f.store.find(id);
  EXPECT_TRUE(rec->sdp.empty());
  EXPECT_EQ(rec->destination, "239.69.2.10");
  EXPECT_EQ(rec->channels, 2);
  // A text that was turned down must not be charged to the budget, so the total is still that of
  // the other stream alone.
  EXPECT_EQ(f.store.sdp_bytes(), Store::SDP_BUDGET - MB);
  // The same text again is no change while there is no room...
  const auto before = seen(f.store, id);
  // The stored text is empty and so differs from the offered one, yet this must not be reported as
  // a change, or each repeat would look like news.
  EXPECT_FALSE(apply_sdp(f.store, id, text));
  EXPECT_EQ(seen(f.store, id), before);
  // ...and is taken, as a change, once there is.
  ASSERT_TRUE(f.store.remove(big.id));
  // All fields were merged earlier, so the text itself is the only thing left to change here.
  EXPECT_TRUE(apply_sdp(f.store, id, text));
  EXPECT_EQ(f.store.find(id)->sdp, text);
  EXPECT_EQ(f.store.sdp_bytes(), 2 * MB);
  EXPECT_FALSE(apply_sdp(f.store, id, text));
}

}  // namespace
