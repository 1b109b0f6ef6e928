// mDNS record handling with packets built here and fed through the packet
// walk into on_record: record orders, goodbyes, caps, case folding, TXT
// rules, several service instances on one host, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "dns_packet.h"
#include "mdns.h"

namespace {

using namespace ruvo::mdns;
using dnstest::Packet;

// These are plain character pointers, so the tests wrap them in std::string before joining a
// prefix with +, which two pointers do not allow.
constexpr const char* RAV = "_ravenna_session._sub._rtsp._tcp.local.";
constexpr const char* HTTP = "_http._tcp.local.";

// on_record gets the whole packet besides the values for one record, because a DNS name may point
// back to bytes earlier in the same packet. Its result is returned to the walk, as the walk's
// callback has to give one.
void feed_into(browser_impl& impl, const dnstest::Bytes& b) {
  walk_packet(b.data(), b.size(), [&](int section, std::uint16_t t, std::size_t n, std::size_t d, std::size_t l) {
    return on_record(section, t, b.data(), b.size(), n, d, l, impl);
  });
}

// Googletest builds a new fixture for each test, so records fed by one feed call stay in impl for
// the next call in that test, but do not carry over to other tests.
class Records : public ::testing::Test {
 protected:
  void SetUp() override { impl.extra_types = {RAV, "_ravenna._sub._rtsp._tcp.local.", HTTP}; }
  void feed(const Packet& p) { feed(p.bytes()); }
  void feed(const dnstest::Bytes& b) { feed_into(impl, b); }
  bool has_device(const std::string& key) const { return impl.devices.count(key) != 0; }
  bool has_service(const std::string& name) const { return impl.services.count(name) != 0; }
  // at() throws for an unknown name, so a missing service fails the test instead of being added as
  // an empty entry, which operator[] would do.
  const service_record& service(const std::string& name) const { return impl.services.at(name); }
  browser_impl impl;
};

// String copies of the library's type names, so that an instance name can be built with a plain
// "Box." + ARC.
const std::string ARC = ARC_TYPE;
const std::string CMC = CMC_TYPE;
const std::string CHAN = CHAN_TYPE;

TEST_F(Records, DevicePublishedAtTheAddress) {
  feed(Packet().an(ARC, TYPE_PTR, dnstest::ptr("Stagebox-1." + ARC)));
  // A PTR record only names an instance. It goes on the pending list under its full name, and no
  // device appears yet.
  EXPECT_EQ(impl.devices.size(), 0u);
  EXPECT_EQ(impl.pending, std::vector<std::string>{"Stagebox-1." + ARC});
  feed(Packet().an("Stagebox-1." + ARC, TYPE_SRV, dnstest::srv(4455, "stagebox-1.local.")));
  // The SRV record supplies host and port, but without an address the device is still held back.
  EXPECT_EQ(impl.devices.size(), 0u);
  feed(Packet().an("stagebox-1.local.", TYPE_A, dnstest::a({10, 77, 0, 2})));
  ASSERT_TRUE(has_device("stagebox-1"));
  // The key is the instance label in lower case, while name keeps the spelling from the network.
  // The pointer is used only until the next feed; later checks look the device up again.
  const auto* d = &impl.devices.at("stagebox-1");
  EXPECT_EQ(d->name, "Stagebox-1");
  EXPECT_EQ(d->host, "stagebox-1.local.");
  EXPECT_EQ(d->ip, (ipv4{10, 77, 0, 2}));
  EXPECT_EQ(d->port, 4455);
  // No cmc SRV record has been fed, so the second port keeps its zero.
  EXPECT_EQ(d->second_port, 0);

  // A goodbye (TTL 0) of the host's address leaves the device published: it
  // keeps its address while its instances live.
  feed(Packet().an("stagebox-1.local.", TYPE_A, dnstest::a({10, 77, 0, 2}), 0));
  EXPECT_TRUE(has_device("stagebox-1"));
  // AAAA and other types are ignored.
  feed(Packet().an("stagebox-1.local.", 28, dnstest::Bytes(16, 1)));
  // The record carries sixteen bytes of 1. Had its first four been taken as an address, the device
  // would now show 1.1.1.1.
  EXPECT_EQ(impl.devices.at("stagebox-1").ip, (ipv4{10, 77, 0, 2}));
}

TEST_F(Records, AddressWaitsForTheSrvThatNamesItsHost) {
  feed(Packet().an("amp.local.", TYPE_A, dnstest::a({10, 0, 0, 9})));
  EXPECT_TRUE(impl.devices.empty());
  // No instance refers to this host yet, so the address is kept under the host name until an SRV
  // record asks for it.
  EXPECT_EQ(impl.address_cache.count("amp.local."), 1u);
  // PTR and cmc SRV without an arc SRV: published with port 4440.
  feed(Packet()
           .an(CMC, TYPE_PTR, dnstest::ptr("amp." + CMC))
           .ad("amp." + CMC, TYPE_SRV, dnstest::srv(8800, "amp.local.")));
  // The PTR and SRV records arrive in one packet, and the cached address completes the device
  // without another A record.
  ASSERT_TRUE(has_device("amp"));
  const auto* d = &impl.devices.at("amp");
  EXPECT_EQ(d->ip, (ipv4{10, 0, 0, 9}));
  EXPECT_EQ(d->port, 4440);
  // The port of the cmc SRV record goes to second_port and does not replace the default in port.
  EXPECT_EQ(d->second_port, 8800);
}

// Two RAVENNA sessions of one device share its host: each must get the
// address whatever the order of the SRV and A records.
TEST_F(Records, EverySessionOnAHostGetsItsAddress) {
  const std::string s1 = "Mic 1@rav." + std::string(RAV), s2 = "Mic 2@rav." + std::string(RAV);
  // Both instances are announced before each case's packets, so the cases differ only in how the
  // SRV and A records arrive.
  const auto ptrs = Packet().an(RAV, TYPE_PTR, dnstest::ptr(s1)).an(RAV, TYPE_PTR, dnstest::ptr(s2));
  const auto srv1 = dnstest::srv(554, "rav.local.");
  const auto srv2 = dnstest::srv(8554, "rav.local.");
  const auto addr = dnstest::a({10, 1, 2, 3});
  struct Case {
    const char* order;
    // Each element is fed as a separate packet, so a case can test an order within one packet or
    // across several.
    std::vector<Packet> packets;
  } cases[] = {
      {"SRV, SRV, A in one packet",
       {Packet().an(s1, TYPE_SRV, srv1).an(s2, TYPE_SRV, srv2).ad("rav.local.", TYPE_A, addr)}},
      {"A first",
       {Packet().an("rav.local.", TYPE_A, addr), Packet().an(s1, TYPE_SRV, srv1), Packet().an(s2, TYPE_SRV, srv2)}},
      {"A between",
       {Packet().an(s1, TYPE_SRV, srv1), Packet().an("rav.local.", TYPE_A, addr), Packet().an(s2, TYPE_SRV, srv2)}},
      {"A between in one packet",
       {Packet().an(s1, TYPE_SRV, srv1).ad("rav.local.", TYPE_A, addr).ad(s2, TYPE_SRV, srv2)}},
  };
  for (const auto& c : cases) {
    // A new browser per case keeps an address cached by an earlier case from hiding a failure in a
    // later one. SetUp filled only the fixture's impl, so the extra types have to be copied over.
    browser_impl fresh;
    fresh.extra_types = impl.extra_types;
    auto run = [&](const Packet& p) { feed_into(fresh, p.bytes()); };
    run(ptrs);
    for (const auto& p : c.packets) run(p);
    // This must pass before the lookups below, since operator[] would add an empty entry for a
    // missing session. The streamed text tells which order failed.
    ASSERT_EQ(fresh.services.size(), 2u) << c.order;
    EXPECT_EQ(fresh.services[s1].ip, (ipv4{10, 1, 2, 3})) << c.order;
    EXPECT_EQ(fresh.services[s2].ip, (ipv4{10, 1, 2, 3})) << c.order;
    EXPECT_EQ(fresh.services[s1].port, 554) << c.order;
    EXPECT_EQ(fresh.services[s2].port, 8554) << c.order;
    EXPECT_EQ(fresh.services[s2].host, "rav.local.") << c.order;
  }
}

TEST_F(Records, NewAddressOfAHostReachesLaterSrvs) {
  const std::string s1 = "a@rav." + std::string(RAV), s2 = "b@rav." + std::string(RAV);
  feed(Packet().an(RAV, TYPE_PTR, dnstest::ptr(s1)).an(RAV, TYPE_PTR, dnstest::ptr(s2)));
  // The address comes before any SRV record, so the first session can only get it from the cache.
  feed(Packet().an("rav.local.", TYPE_A, dnstest::a({10, 1, 1, 1})));
  feed(Packet().an(s1, TYPE_SRV, dnstest::srv(1, "rav.local.")));
  feed(Packet().an("rav.local.", TYPE_A, dnstest::a({10, 2, 2, 2})));  // the device moved
  feed(Packet().an(s2, TYPE_SRV, dnstest::srv(2, "rav.local.")));
  EXPECT_EQ(service(s1).ip, (ipv4{10, 2, 2, 2}));
  EXPECT_EQ(service(s2).ip, (ipv4{10, 2, 2, 2}));
  // A service that moves to another host no longer follows the old one.
  feed(Packet().an(s1, TYPE_SRV, dnstest::srv(1, "other.local.")));
  feed(Packet().an("rav.local.", TYPE_A, dnstest::a({10, 3, 3, 3})));
  EXPECT_EQ(service(s1).ip, (ipv4{10, 2, 2, 2}));
  EXPECT_EQ(service(s2).ip, (ipv4{10, 3, 3, 3}));
}

TEST_F(Records, ManufacturerAndModelRules) {
  const std::string arc = "Box." + ARC, cmc = "Box." + CMC;
  // Each call uses its own browser and sends everything in one packet. The cmc instance has only a
  // TXT record, which still counts for the device because both instances share the label "Box".
  auto publish = [&](std::vector<std::string> arc_txt, std::vector<std::string> cmc_txt) {
    browser_impl fresh;
    feed_into(fresh, Packet()
                         .an(ARC, TYPE_PTR, dnstest::ptr(arc))
                         .ad(arc, TYPE_SRV, dnstest::srv(4440, "box.local."))
                         .ad(arc, TYPE_TXT, dnstest::txt(arc_txt))
                         .ad(cmc, TYPE_TXT, dnstest::txt(cmc_txt))
                         .ad("box.local.", TYPE_A, dnstest::a({10, 0, 0, 1}))
                         .bytes());
    // The lambda returns by value, so the device is copied out before the local browser is
    // destroyed. If nothing was published, at() throws and the test fails.
    return fresh.devices.at("box");
  };
  struct Case {
    const char* what;
    std::vector<std::string> arc, cmc;
    const char* mf;
    const char* md;
  } cases[] = {
      {"arc values", {"mf=Audinate", "md=AVIO"}, {"md=Other"}, "Audinate", "AVIO"},
      {"md only in cmc", {"mf=X"}, {"md=DIO"}, "X", "DIO"},
      {"empty arc md falls back to model", {"md=", "model=Y"}, {"md=DIO"}, "", "Y"},
      {"mf==text", {"mf==Acme"}, {}, "Acme", ""},
      {"first value of a key wins", {"mf=First", "mf=Second"}, {}, "First", ""},
  };
  for (const auto& c : cases) {
    // The arc record is consulted in full before the cmc record. In the third case its md is
    // empty, so its own model=Y is used although cmc offers md=DIO. Only when arc has neither, as
    // in the second case, does cmc supply the model.
    const auto d = publish(c.arc, c.cmc);
    EXPECT_EQ(d.manufacturer, c.mf) << c.what;
    EXPECT_EQ(d.model, c.md) << c.what;
  }
  // A later TXT record is the device's whole TXT set (RFC 6763 6): its
  // values replace the earlier ones, and keys it lacks are gone.
  feed(Packet()
           .an(ARC, TYPE_PTR, dnstest::ptr(arc))
           .ad(arc, TYPE_SRV, dnstest::srv(4440, "box.local."))
           .ad(arc, TYPE_TXT, dnstest::txt({"mf=First", "md=AVIO"}))
           .ad("box.local.", TYPE_A, dnstest::a({10, 0, 0, 1})));
  feed(Packet().an(arc, TYPE_TXT, dnstest::txt({"mf=Later"})));
  EXPECT_EQ(impl.devices.at("box").manufacturer, "Later");
  // The second record has no md, and no cmc record was fed that could supply one, so AVIO is
  // dropped and the model is empty.
  EXPECT_EQ(impl.devices.at("box").model, "");
}

// Fresh keys in record after record must not pile up: each instance holds
// one record's pairs at most.
TEST_F(Records, TxtSetStaysWithinOneRecord) {
  // One instance each of a device, a bundle and a plain service, since their TXT data is held in
  // separate tables and each has to be bounded.
  const std::string arc = "Box." + ARC, chan = "f@Box." + CHAN, web = "Web." + std::string(HTTP);
  feed(Packet()
           .an(ARC, TYPE_PTR, dnstest::ptr(arc))
           .an(CHAN, TYPE_PTR, dnstest::ptr(chan))
           .an(HTTP, TYPE_PTR, dnstest::ptr(web)));
  // Each round sends 64 keys not used before. Merging the records instead of replacing them would
  // leave 50 * 64 = 3200 of these keys per instance.
  for (int r = 0; r < 50; ++r) {
    std::vector<std::string> items;
    for (int i = 0; i < 64; ++i) items.push_back("k" + std::to_string(r) + "_" + std::to_string(i) + "=v");
    // Placed last on purpose: a channel key that comes after the 64 others shows whether anything
    // past the bound is read.
    items.push_back("c1=ch" + std::to_string(r));
    Packet p;
    for (const auto& owner : {arc, chan, web}) p.an(owner, TYPE_TXT, dnstest::txt(items));
    feed(p);
  }
  const auto& st = impl.device_states.at("box");
  EXPECT_EQ(st.arc_txt.size(), MAX_TXT_PAIRS);
  // Only keys from the last round, 49, may remain; a key from round 48 would mean that records
  // were merged.
  EXPECT_EQ(st.arc_txt.count("k49_0"), 1u);
  EXPECT_EQ(st.arc_txt.count("k48_0"), 0u);
  EXPECT_EQ(impl.bundle_states.at(chan).txt.size(), MAX_TXT_PAIRS);
  EXPECT_EQ(service(web).txt.size(), MAX_TXT_PAIRS);
  // The 65th item (c1) is past the record's bound: no channel from it.
  EXPECT_TRUE(impl.bundles.at(chan).channels.empty());
  feed(Packet().an(chan, TYPE_TXT, dnstest::txt({"c1=Left", "c1=Other", "c2=Right"})));
  auto channels = impl.bundles.at(chan).channels;
  // Sorted first because the test does not depend on the order in which channels are stored.
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(channels, (std::vector<std::string>{"Left", "Right"}));  // first value of a key in a record
}

TEST_F(Records, DeviceKeyFoldsCase) {
  feed(Packet()
           .an(ARC, TYPE_PTR, dnstest::ptr("MixDesk." + ARC))
           .an(ARC, TYPE_PTR, dnstest::ptr("mixdesk." + ARC))
           .ad("mixdesk." + ARC, TYPE_SRV, dnstest::srv(4440, "mix.local."))
           .ad("mix.local.", TYPE_A, dnstest::a({10, 0, 0, 7})));
  ASSERT_EQ(impl.devices.size(), 1u);
  // Both spellings lead to the key "mixdesk". The name shown is the one from the first PTR record,
  // even though the SRV record uses the other spelling.
  EXPECT_EQ(impl.devices.at("mixdesk").name, "MixDesk");
}

TEST_F(Records, BundleChannelsAndAddress) {
  const std::string b1 = "flow1@Box." + CHAN, b2 = "flow2@Box." + CHAN;
  feed(Packet()
           .an(CHAN, TYPE_PTR, dnstest::ptr(b1))
           .an(CHAN, TYPE_PTR, dnstest::ptr(b2))
           .ad(b1, TYPE_SRV, dnstest::srv(5004, "box.local."))
           .ad(b1, TYPE_TXT, dnstest::txt({"channels=,L,,R,", "c1=ignored"}))
           .ad(b2, TYPE_TXT, dnstest::txt({"c1=Mono"})));
  ASSERT_EQ(impl.bundles.size(), 2u);
  // Empty fields between commas are dropped, so ",L,,R," gives two channels. When a channels list
  // is present, the c1 key is not used.
  EXPECT_EQ(impl.bundles.at(b1).channels, (std::vector<std::string>{"L", "R"}));
  EXPECT_EQ(impl.bundles.at(b2).channels, (std::vector<std::string>{"Mono"}));
  // The device field is the whole instance label in lower case, including the part before the @.
  EXPECT_EQ(impl.bundles.at(b1).device, "flow1@box");
  // The A record of the bundle's host reaches it, multicast or not.
  feed(Packet().an("box.local.", TYPE_A, dnstest::a({239, 69, 1, 2})));
  EXPECT_TRUE(impl.bundles.at(b1).multicast);
  EXPECT_EQ(impl.bundles.at(b1).ip, (ipv4{239, 69, 1, 2}));
  feed(Packet().an("box.local.", TYPE_A, dnstest::a({10, 9, 9, 9})));
  EXPECT_FALSE(impl.bundles.at(b1).multicast);
}

TEST_F(Records, ServiceTxtIsReplacedWhole) {
  const std::string s = "Web." + std::string(HTTP);
  feed(Packet().an(HTTP, TYPE_PTR, dnstest::ptr(s)));
  // Unlike a device, a service is listed from its PTR record alone. Its port stays 0 until an SRV
  // record arrives.
  ASSERT_TRUE(has_service(s));
  EXPECT_EQ(service(s).port, 0);
  feed(Packet().an(s, TYPE_TXT, dnstest::txt({"path=/", "path=/x", "flag"})));
  // A service keeps its pairs in record order, repeated keys included, whereas devices and bundles
  // use the first value of a key. An item without '=' gets an empty value.
  EXPECT_EQ(service(s).txt,
            (std::vector<std::pair<std::string, std::string>>{{"path", "/"}, {"path", "/x"}, {"flag", ""}}));
  // A single empty string is how DNS-SD writes a TXT record without attributes, so it clears the
  // earlier pairs.
  feed(Packet().an(s, TYPE_TXT, dnstest::txt({""})));
  EXPECT_TRUE(service(s).txt.empty());
  // The first extra type the owner ends with gives the type.
  feed(Packet().an("_ravenna._sub._rtsp._tcp.local.", TYPE_PTR, dnstest::ptr("x._rtsp._tcp.local.")));
  // The instance name has no _ravenna or _sub label, so the type must have come from the name that
  // owns the PTR record.
  EXPECT_EQ(service("x._rtsp._tcp.local.").type, "_ravenna._sub._rtsp._tcp.local.");
  // dbc answers are not used.
  feed(Packet().an(DBC_TYPE, TYPE_PTR, dnstest::ptr(std::string("x.") + DBC_TYPE)));
  EXPECT_EQ(impl.names.count(std::string("x.") + DBC_TYPE), 0u);
}

TEST_F(Records, TxtStrings) {
  struct Case {
    const char* what;
    // Raw TXT data: each string is preceded by its length byte.
    dnstest::Bytes data;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {"last string ends exactly at the end", {3, 'a', '=', '1', 3, 'b', '=', '2'}, {{"a", "1"}, {"b", "2"}}},
      {"string runs past the end", {3, 'a', '=', '1', 4, 'b', '=', '2'}, {{"a", "1"}}},
      {"leading '=' skipped", {2, '=', 'x', 1, 'k'}, {{"k", ""}}},
      {"control byte in key skipped", {3, 'k', 0x01, '=', 3, 'v', '=', 0x01}, {{"v", "\x01"}}},
      {"empty string skipped", {0, 1, 'z'}, {{"z", ""}}},
      // the C interface separates items with NUL: a value ends at its first one
      {"NUL in a value cuts it there",
       {6, 'a', '=', 'x', 0, 'y', 0, 8, 'm', 'a', 'r', 'k', 'e', 'r', '=', '1', 6, 'p', 'a', 't', 'h', '=', '/'},
       {{"a", "x"}, {"marker", "1"}, {"path", "/"}}},
      {"NUL at the start of a value", {3, 'b', '=', 0, 1, 'k'}, {{"b", ""}, {"k", ""}}},
      {"NUL in a key skipped", {3, 'k', 0, '=', 3, 'v', '=', '2'}, {{"v", "2"}}},
  };
  // In the second case the last string claims 4 bytes and only 3 remain, so it is dropped and the
  // one before it is kept. In the first NUL case the value is cut to "x", but the walk still moves
  // on by the full 6 bytes, so marker and path are read correctly.
  for (const auto& c : cases) EXPECT_EQ(parse_txt(c.data.data(), c.data.size()), c.want) << c.what;
  dnstest::Bytes many;
  for (int i = 0; i < 70; ++i) many.insert(many.end(), {1, 'k'});
  // The 70 strings all have the key "k", so the bound counts pairs, not distinct keys.
  EXPECT_EQ(parse_txt(many.data(), many.size()).size(), 64u);
}

TEST_F(Records, RepeatedPtrIsPendingOnce) {
  Packet p;
  for (int i = 0; i < 30; ++i) p.an(ARC, TYPE_PTR, dnstest::ptr("Box." + ARC));
  feed(p);
  // The second feed checks that repeats are recognised across packets as well as within one.
  feed(p);
  EXPECT_EQ(impl.pending, std::vector<std::string>{"Box." + ARC});
}

TEST_F(Records, TablesAreCapped) {
  // Using operator[] on its own inserts a default entry, which fills the table to its cap without
  // sending 4096 records.
  for (int i = 0; i < 4096; ++i) impl.names["n" + std::to_string(i) + "." + std::string(HTTP)];
  // A known instance is handled in its place; a new one takes the place
  // of the name that would leave first, so the table stays at its cap.
  feed(Packet().an(HTTP, TYPE_PTR, dnstest::ptr("n5." + std::string(HTTP))));
  feed(Packet().an(HTTP, TYPE_PTR, dnstest::ptr("new." + std::string(HTTP))));
  // The name refreshed just before must not be the one that makes room for the new name.
  EXPECT_TRUE(has_service("n5." + std::string(HTTP)));
  EXPECT_TRUE(has_service("new." + std::string(HTTP)));
  EXPECT_EQ(impl.names.size(), 4096u);
  // A goodbye of an unknown owner makes no room and no entry.
  feed(Packet().an(HTTP, TYPE_PTR, dnstest::ptr("gone." + std::string(HTTP)), 0));
  EXPECT_EQ(impl.names.count("gone." + std::string(HTTP)), 0u);
  EXPECT_EQ(impl.names.size(), 4096u);

  // Below the name cap, unknown owners are handled and held as names, so
  // that they age like the others; the name cap then bounds them all.
  browser_impl open;
  // Each round brings two unknown instances and one address. The owner of the A record ends in
  // .other. while the SRV record names a .local. host, so the addresses only fill the cache.
  for (int i = 0; i < 5000; ++i) {
    const auto b = Packet()
                       .an("d" + std::to_string(i) + "." + ARC, TYPE_SRV,
                           dnstest::srv(1, "h" + std::to_string(i) + ".local."))
                       .an("b" + std::to_string(i) + "." + CHAN, TYPE_TXT, dnstest::txt({"a=b"}))
                       .an("h" + std::to_string(i) + ".other.", TYPE_A, dnstest::a({10, 0, 0, 1}))
                       .bytes();
    feed_into(open, b);
  }
  EXPECT_EQ(open.names.size(), 4096u);
  // Each round adds one device name and one bundle name, so the 4096 names kept are half of each
  // kind. The state tables hold 2048 entries because state leaves together with its name.
  EXPECT_EQ(open.device_states.size(), 2048u);
  EXPECT_EQ(open.device_hosts.size(), 2048u);
  EXPECT_EQ(open.bundle_states.size(), 2048u);
  // The cache is bounded by its own entries: 5000 different hosts were sent and 4096 stay.
  EXPECT_EQ(open.address_cache.size(), 4096u);
}

TEST(Names, ReadingAndCompression) {
  // "svc.local." at 12, then a name "a" + pointer to 12.
  dnstest::Bytes p(12, 0);
  const auto base = dnstest::name_bytes("svc.local.");
  p.insert(p.end(), base.begin(), base.end());
  const std::size_t second = p.size();
  // A byte with its two top bits set starts a pointer, and the remaining 14 bits are the offset,
  // here 12.
  p.insert(p.end(), {1, 'a', 0xC0, 12});
  const std::size_t loop = p.size();
  // This pointer refers to its own position, so following it would never end.
  p.insert(p.end(), {0xC0, static_cast<std::uint8_t>(loop)});
  const std::size_t out_of_range = p.size();
  p.insert(p.end(), {0xC0, 0xFF});
  const std::size_t reserved = p.size();
  // The top bits 01 mark neither a plain label nor a pointer.
  p.insert(p.end(), {0x40, 'x', 0});
  const std::size_t cut = p.size();
  // This must be appended last: the label claims 5 bytes and finds 2 only because the buffer ends
  // here.
  p.insert(p.end(), {5, 'a', 'b'});

  EXPECT_EQ(read_name(p.data(), p.size(), 12), "svc.local.");
  EXPECT_EQ(read_name(p.data(), p.size(), second), "a.svc.local.");
  std::size_t at = second;
  ASSERT_TRUE(skip_name(p.data(), p.size(), at));
  // Skipping moves past the name as stored, 2 bytes of label and 2 of pointer, and does not
  // continue at the pointer's target.
  EXPECT_EQ(at, second + 4);
  for (std::size_t bad : {loop, out_of_range, reserved, cut}) {
    EXPECT_EQ(read_name(p.data(), p.size(), bad), "") << bad;
    // skip_name changes the position it is given, so it works on a copy and bad stays intact for
    // the failure message.
    std::size_t o = bad;
    EXPECT_FALSE(skip_name(p.data(), p.size(), o)) << bad;
  }

  // 64 labels are read, 65 are not; texts stop at 256 characters.
  std::string n64, n65, longname;
  for (int i = 0; i < 64; ++i) n64 += "x.";
  n65 = n64 + "y.";
  for (int i = 0; i < 5; ++i) longname += std::string(60, 'q') + ".";
  const auto b64 = dnstest::name_bytes(n64), b65 = dnstest::name_bytes(n65), bl = dnstest::name_bytes(longname);
  EXPECT_EQ(read_name(b64.data(), b64.size(), 0), n64);
  EXPECT_EQ(read_name(b65.data(), b65.size(), 0), "");
  // Five labels of 60 characters plus a dot make 305 characters. Unlike a name with too many
  // labels, which reads as empty, this one is cut to 256.
  EXPECT_EQ(read_name(bl.data(), bl.size(), 0), longname.substr(0, 256));
}

TEST(Walk, SectionsAndMalformedRecords) {
  const std::string arc = std::string("x.") + ARC_TYPE;
  Packet p;
  p.questions.push_back({ARC_TYPE, TYPE_PTR});
  p.an(ARC_TYPE, TYPE_PTR, dnstest::ptr(arc));
  p.authority.push_back({arc, TYPE_SRV, dnstest::srv(1, "h.local.")});
  p.ad("h.local.", TYPE_A, dnstest::a({1, 2, 3, 4}));
  auto b = p.bytes();
  std::vector<std::pair<int, std::uint16_t>> seen;
  // The callback records only section and type. Clearing the list first lets each call be checked
  // on its own.
  auto collect = [&](const dnstest::Bytes& bytes) {
    seen.clear();
    walk_packet(bytes.data(), bytes.size(), [&](int s, std::uint16_t t, std::size_t, std::size_t, std::size_t) {
      seen.emplace_back(s, t);
      return 0;
    });
  };
  collect(b);
  // Sections are numbered 1 for answers and 3 for additional records. The question and the
  // authority record are stepped over without a call.
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint16_t>>{{1, TYPE_PTR}, {3, TYPE_A}}));

  // Authority count 2 with one record there: the additional record is
  // taken as the second authority record, the additional section then
  // finds nothing: answers only.
  auto bad = b;
  // Bytes 8 and 9 of the DNS header hold the authority count, high byte first.
  bad[9] = 2;
  collect(bad);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint16_t>>{{1, TYPE_PTR}}));

  // A data length running past the end: skipped, the walk ends.
  auto longer = b;
  // The packet ends with a two-byte length and the four address bytes, so the fifth byte from the
  // end is the low byte of the length. It goes from 4 to 64.
  longer[longer.size() - 5] = 0x40;  // the A record's data length
  collect(longer);
  EXPECT_EQ(seen, (std::vector<std::pair<int, std::uint16_t>>{{1, TYPE_PTR}}));

  // Truncated anywhere: never a read past the end (checked under ASan).
  for (std::size_t n = 0; n < b.size(); ++n) {
    dnstest::Bytes cut(b.begin(), b.begin() + static_cast<long>(n));
    // The heap block then ends with the data, so that reading even one byte too far lands outside
    // it and is reported. The test asserts nothing about the records seen.
    cut.shrink_to_fit();
    collect(cut);
  }
}

TEST(Queries, PacketLayoutAndBatches) {
  std::uint8_t buf[2048];
  const std::size_t n = build_query(buf, sizeof buf, {{"_http._tcp.local.", TYPE_PTR}, {"h.local", TYPE_A}});
  const dnstest::Bytes got(buf, buf + n);
  // The twelve header bytes: id and flags are zero, the question count is 2, and the other three
  // counts are zero.
  dnstest::Bytes want = {0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0};
  for (const auto* q : {"_http._tcp.local.", "h.local"}) {
    const auto nb = dnstest::name_bytes(q);
    want.insert(want.end(), nb.begin(), nb.end());
    // After the name come the type and the class, two bytes each with the high byte first; class 1
    // is IN.
    want.insert(want.end(), {0, static_cast<std::uint8_t>(std::string(q) == "h.local" ? TYPE_A : TYPE_PTR), 0, 1});
  }
  EXPECT_EQ(got, want);
  // Questions that do not fit are not sent; nor is a label over 63 bytes.
  EXPECT_EQ(build_query(buf, 20, {{"_http._tcp.local.", TYPE_PTR}}), 0u);
  EXPECT_EQ(build_query(buf, sizeof buf, {{std::string(64, 'l') + ".local.", TYPE_A}}), 0u);

  std::vector<std::string> nine;
  for (int i = 0; i < 9; ++i) nine.push_back("n" + std::to_string(i) + ".local.");
  const auto batches = resolve_batches(nine);
  // Nine names need an SRV and a TXT question each, 18 in all, split as 8 + 8 + 2. As 8 is even,
  // both questions for a name stay in the same batch.
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 8u);
  EXPECT_EQ(batches[1].size(), 8u);
  EXPECT_EQ(batches[2].size(), 2u);
  EXPECT_EQ(batches[2][0].name, "n8.local.");
  EXPECT_EQ(batches[2][0].type, TYPE_SRV);
  EXPECT_EQ(batches[2][1].type, TYPE_TXT);
  EXPECT_TRUE(resolve_batches({}).empty());
  EXPECT_EQ(address_batches({"a.", "b.", "c.", "d.", "e."}).size(), 2u);

  const auto browse = browse_questions({"_http._tcp.local."});
  // Four built-in types come first and the extra types follow them.
  ASSERT_EQ(browse.size(), 5u);
  EXPECT_EQ(browse[0].name, ARC_TYPE);
  EXPECT_EQ(browse[3].name, CHAN_TYPE);
  EXPECT_EQ(browse[4].name, "_http._tcp.local.");
}

TEST(Queries, TimerPeriods) {
  using namespace std::chrono;
  struct Case {
    timer t;
    milliseconds elapsed, want;
  } cases[] = {
      {timer::browse, 7900ms, 800ms}, {timer::browse, 8100ms, 15000ms}, {timer::resolve, 100ms, 150ms},
      {timer::resolve, 9s, 500ms},    {timer::sweep, 2s, 1000ms},       {timer::sweep, 8s, 4000ms},
  };
  // The browse period changes between 7.9 s and 8.1 s, from 800 ms to 15 s. For sweep, exactly 8 s
  // already gets the longer period.
  for (const auto& c : cases) EXPECT_EQ(next_period(c.t, c.elapsed), c.want) << c.elapsed.count();
}

TEST(Sweep, SortsNames) {
  browser_impl impl;
  const std::string http = HTTP;
  // One name for each outcome: known and Dev have an address and need nothing, hosted lacks only
  // its host's address, and bare and Gone still have to be resolved.
  for (const auto& n : {"known." + http, "hosted." + http, "bare." + http, "Dev." + ARC, "Gone." + ARC}) impl.names[n];
  impl.svc_states["known." + http].ip = {1, 1, 1, 1};
  impl.svc_states["hosted." + http].host = "web.local.";
  impl.svc_states["bare." + http];
  // Device state is keyed by the lower-case label, so it has to be found from the name "Dev." plus
  // the type; service state uses the full name.
  impl.device_states["dev"].ip = {2, 2, 2, 2};
  const auto [resolve, hosts] = sweep(impl);
  // Gone has no state entry and bare has an empty one, and both are treated alike. The expected
  // order is byte order, in which capitals come before small letters.
  EXPECT_EQ(resolve, (std::vector<std::string>{"Gone." + ARC, "bare." + http}));
  EXPECT_EQ(hosts, std::vector<std::string>{"web.local."});
}

TEST(Trace, EscapesNetworkNames) {
  browser_impl impl;
  dnstest::Packet p;
  p.an(std::string("evil\x1b[2J\\.") + ARC_TYPE, TYPE_A, dnstest::a({1, 2, 3, 4}));
  const auto b = p.bytes();
  ::setenv("RUVO_MDNS_DEBUG", "1", 1);
  // The variable has to be set before the walk, as the trace line is written while on_record
  // handles the record.
  testing::internal::CaptureStderr();
  walk_packet(b.data(), b.size(), [&](int s, std::uint16_t t, std::size_t n, std::size_t d, std::size_t l) {
    return on_record(s, t, b.data(), b.size(), n, d, l, impl);
  });
  const std::string out = testing::internal::GetCapturedStderr();
  ::unsetenv("RUVO_MDNS_DEBUG");
  // The escape character and the backslash are written as hex, while printable characters such as
  // '[' pass unchanged. Escaping the backslash keeps an escaped byte distinct from a name that
  // contains the same text.
  EXPECT_EQ(out, "[mdns] entry=1 rtype=1 name='evil\\x1B[2J\\x5C._netaudio-arc._udp.local.'\n");
  testing::internal::CaptureStderr();
  walk_packet(b.data(), b.size(), [&](int s, std::uint16_t t, std::size_t n, std::size_t d, std::size_t l) {
    return on_record(s, t, b.data(), b.size(), n, d, l, impl);
  });
  // The same packet prints nothing once the variable is removed, so the setting must not be
  // remembered from the first walk.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
