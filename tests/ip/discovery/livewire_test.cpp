// Livewire in the stream table, without sockets: the advertisement
// listener's terminal table, request cycle and sequence numbers with a
// moved clock, the streams of a full advertisement, the destination
// entries read by LWRP, and which terminals the LWRP poll asks when.
#include "ip/discovery/livewire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "../livewire/advert_builder.h"

namespace disc = ip::discovery;
namespace lw = ip::livewire;
using namespace std::chrono_literals;

namespace {

// One request as the listener sent it, reduced to what the tests compare. The defaulted equality
// lets whole vectors be checked at once, so the order of sending counts as well as the contents.
struct Sent {
  std::uint32_t sequence;
  std::string to;
  std::uint16_t port;
  bool operator==(const Sent&) const = default;
};

// Found by gtest through the argument's namespace, so a failed comparison prints the requests
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{" << s.sequence << " " << s.to << ":" << s.port << "}";
}

class Advd : public ::testing::Test {
 protected:
  // The listener gets a callback in place of a socket, and the callback appends to `sent_`. It
  // captures the fixture, so a listener must not outlive the test that made it. `now` is the
  // moment from which the request cycle counts.
  disc::AdvdListener make(model::Instant now) {
    return disc::AdvdListener(
        "en0", store_,
        [this](std::span<const std::uint8_t> d, net::Ipv4 to, std::uint16_t port) {
          // A fatal assertion returns from the lambda only: a datagram of the wrong size is
          // reported and not decoded, and the test itself runs on.
          ASSERT_EQ(d.size(), lw::REQUEST_SIZE);
          // The sequence number is big-endian in bytes 4 to 7: 00 00 10 00 reads as 4096. The high
          // bytes are widened before the shift, because a byte of 0x80 or more shifted by 24 does
          // not fit a signed int.
          const std::uint32_t seq = (std::uint32_t{d[4]} << 24) | (std::uint32_t{d[5]} << 16) |
                                    (std::uint32_t{d[6]} << 8) | d[7];
          sent_.push_back({seq, to.to_string(), port});
        },
        now);
  }
  // An advertisement without sources, as type 2 unless the caller says otherwise. An empty `udpc`
  // stands for a terminal that names no request port.
  static lwtest::Bytes terminal(std::uint32_t inip, std::optional<std::uint16_t> udpc, std::uint8_t advt = 2) {
    lwtest::TerminalDef t;
    t.inip = inip;
    t.udpc = udpc;
    return lwtest::advert(t, {}, advt);
  }

  // A fixed start one hour past the zero instant. Times are handed in as offsets from it, so these
  // tests neither sleep nor depend on the machine's clock.
  const model::Instant t0_ = model::Instant{} + 1h;
  disc::Store store_;
  std::vector<Sent> sent_;
};

// Equals the address a default `TerminalDef` announces. Tests that send the default from here rely
// on that, since a terminal is learned only when the address it names is the sender's.
const net::Ipv4 NODE = net::Ipv4::from_octets(10, 77, 0, 2);

}  // namespace

// A sequence number belongs to a round of requests, not to a datagram. Round one sends 4096 to
// both multicast ports, the terminal heard at 1 s gets 4097 alone, and the round at 12 s sends
// 4098 to three targets.
TEST_F(Advd, RequestCycleEveryTwelveSeconds) {
  auto l = make(t0_);
  l.tick(t0_);
  EXPECT_EQ(sent_, (std::vector<Sent>{{4096, "239.192.255.3", 4001}, {4096, "239.192.255.3", 4000}}))
      << "the first cycle goes out at once";
  // One millisecond short of the period, so nothing more may go out; the tick at exactly 12 s
  // below is already due.
  l.tick(t0_ + 11999ms);
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(l.datagram(lwtest::advert({}, {{.id = 1, .fsid = 1, .fast = 0, .name = "a"}}), NODE, t0_ + 1s));
  // The new terminal is asked directly at once with the next number.
  EXPECT_EQ(sent_.back(), (Sent{4097, "10.77.0.2", 4010}));
  // The cycle still counts from its own last round at 0 s; the direct request at 1 s has not moved
  // it. The multicast pair goes first, then the known terminal.
  l.tick(t0_ + 12s);
  EXPECT_EQ(
      std::vector<Sent>(sent_.end() - 3, sent_.end()),
      (std::vector<Sent>{{4098, "239.192.255.3", 4001}, {4098, "239.192.255.3", 4000}, {4098, "10.77.0.2", 4010}}));
  // `sequence()` is the number the next round will use, not the last one sent.
  EXPECT_EQ(l.sequence(), 4099u);
  // Heard last at 1 s: still asked at 120 s, dropped at 121 s.
  l.tick(t0_ + 24s);
  l.tick(t0_ + 121s);
  EXPECT_EQ(sent_.back().to, "239.192.255.3");
  EXPECT_TRUE(l.terminals().empty());
}

// A terminal earns a direct request when it names a usable port other than 4000, its address is an
// ordinary unicast one, and that address is the one the datagram came from. The table and the
// request go together: a terminal that is refused is neither stored nor asked.
TEST_F(Advd, WhichTerminalsAreAskedDirectly) {
  struct Case {
    const char* what;
    std::uint32_t inip;
    std::optional<std::uint16_t> udpc;
    net::Ipv4 sender;
    bool learned;
  };
  const Case cases[] = {
      {"ordinary", NODE.value, 4010, NODE, true},
      {"request port 4000", NODE.value, 4000, NODE, false},
      {"request port 0", NODE.value, 0, NODE, false},
      {"no request port", NODE.value, std::nullopt, NODE, false},
      {"loopback", lwtest::quad(127, 0, 0, 1), 4010, net::Ipv4::from_octets(127, 0, 0, 1), false},
      {"multicast", lwtest::quad(239, 1, 2, 3), 4010, NODE, false},
      {"broadcast", 0xFFFFFFFF, 4010, NODE, false},
      // Another host cannot make us send to an address of its choosing.
      {"INIP is not the sender", lwtest::quad(10, 77, 0, 99), 4010, NODE, false},
  };
  for (const auto& c : cases) {
    // Recorded requests and the listener start afresh for each row; a terminal learned in an
    // earlier row would otherwise spoil the counts.
    sent_.clear();
    auto l = make(t0_);
    // `tick` is not called, so the multicast round stays out of `sent_` and a recorded request can
    // only be the direct one to a new terminal.
    l.datagram(terminal(c.inip, c.udpc), c.sender, t0_);
    EXPECT_EQ(l.terminals().size(), c.learned ? 1u : 0u) << c.what;
    EXPECT_EQ(sent_.size(), c.learned ? 1u : 0u) << c.what;
  }
}

// Terminal and sender are the pair that is learned elsewhere in these tests; the type value 3 is
// what makes the listener drop the datagram. It must do so before touching the table or sending a
// request.
TEST_F(Advd, IgnoredDatagramsLeaveTheTerminalTableAlone) {
  auto l = make(t0_);
  lwtest::TerminalDef t;
  const auto advt3 = lwtest::advert(t, {}, 3);
  EXPECT_FALSE(l.datagram(advt3, NODE, t0_));
  EXPECT_TRUE(l.terminals().empty());
  EXPECT_TRUE(sent_.empty());
}

// A full table turns newcomers away rather than evicting terminals that are still alive; only
// expiry frees a place.
TEST_F(Advd, TerminalTableHolds256) {
  auto l = make(t0_);
  // Terminal i is heard at i milliseconds, so the entries expire one after another, the first at
  // 120 s and the last at 120.255 s.
  for (std::uint32_t i = 0; i < 256; ++i) {
    const auto addr = net::Ipv4{lwtest::quad(10, 1, 0, 0) + i};
    l.datagram(terminal(addr.value, 4010), addr, t0_ + std::chrono::milliseconds(i));
  }
  EXPECT_EQ(l.terminals().size(), 256u);
  const auto late = net::Ipv4{lwtest::quad(10, 2, 0, 1)};
  // The oldest entry is 119 s old, so no place is free yet.
  l.datagram(terminal(late.value, 4010), late, t0_ + 119s);
  EXPECT_EQ(l.terminals().size(), 256u);
  EXPECT_FALSE(l.terminals().contains({late.value, 4010})) << "all 256 were heard within 120 s";
  // Once the first ones are 120 s old they make room.
  l.datagram(terminal(late.value, 4010), late, t0_ + 120s + 5ms);
  // At 120.005 s the terminals heard at 0 to 5 ms have reached their limit. No tick has run in
  // between, so the arriving datagram itself has to clear them out.
  EXPECT_TRUE(l.terminals().contains({late.value, 4010}));
  // Only the upper bound is checked: how many expired entries are cleared at once is left open.
  EXPECT_LE(l.terminals().size(), 256u);
  // A known terminal is refreshed, not asked again.
  const auto before = sent_.size();
  // Ten seconds after it was learned the terminal is still in the table, so hearing it again sends
  // nothing.
  l.datagram(terminal(late.value, 4010), late, t0_ + 130s);
  EXPECT_EQ(sent_.size(), before);
}

// The first source carries every optional value, the second none, so one datagram covers both the
// values read and the fallbacks for missing ones.
TEST_F(Advd, FullAdvertisementBecomesStreams) {
  auto l = make(t0_);
  lwtest::TerminalDef t;
  // Without a name the "Terminal" row falls back to the address.
  t.name = std::nullopt;
  t.hwid = 0xab;
  t.nums = 2;
  t.advv = 7;
  const auto d = lwtest::advert(t, {{.id = 5, .fsid = lwtest::quad(239, 192, 1, 2), .fast = 4, .name = "Mic"},
                                    {.id = 6, .fsid = std::nullopt, .fast = std::nullopt, .name = std::nullopt}});
  EXPECT_TRUE(l.datagram(d, NODE, t0_));
  // The return value tells the caller whether to publish. An identical repeat is accepted but must
  // yield false, or periodic advertisements would each cause a publication.
  EXPECT_FALSE(l.datagram(d, NODE, t0_ + 1s)) << "nothing changed: no publication";
  const auto a = store_.find("livewire:10.77.0.2:5");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->protocol, model::Protocol::livewire);
  EXPECT_EQ(a->name, "Mic");
  EXPECT_EQ(a->source, "10.77.0.2");
  EXPECT_EQ(a->destination, "239.192.1.2");
  EXPECT_EQ(a->port, 5004);
  EXPECT_EQ(a->nic, "en0");
  EXPECT_EQ(a->channels, 8);
  EXPECT_EQ(a->sampleRate, 48000u);
  EXPECT_EQ(a->codec, "L24 (Livewire)");
  const model::DetailRows rows = {{"Terminal", "10.77.0.2"},
                                  {"Terminal HWID", "0x00AB"},
                                  {"Announced sources", "2 (advd v7)"},
                                  {"Channel", "258"},
                                  {"Multicast", "239.192.1.2"},
                                  {"Source", "10.77.0.2"},
                                  {"Discovery", "Livewire advd (multicast)"}};
  EXPECT_EQ(a->detail, rows);
  const auto b = store_.find("livewire:10.77.0.2:6");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->name, "src 6");
  EXPECT_EQ(b->destination, "");
  EXPECT_EQ(b->channels, 2);
  // A source without a group shows channel "0" but a dash for the address.
  EXPECT_EQ(b->detail[3].second, "0");
  EXPECT_EQ(b->detail[4].second, "\u2014");

  // Terminal-only advertisements write no stream, and a source's streams
  // are written even when the terminal takes no direct requests.
  disc::Store other;
  disc::AdvdListener quiet(
      "en1", other, [](auto, auto, auto) {}, t0_);
  lwtest::TerminalDef no_port;
  // Port 4000 keeps the terminal out of the table, which separates writing streams from learning
  // terminals.
  no_port.udpc = 4000;
  // This datagram and the one sent as type 1 below differ in the type alone. Type 2 therefore
  // writes nothing even though a source is present.
  EXPECT_FALSE(quiet.datagram(lwtest::advert(no_port, {{.id = 1, .fsid = 9, .fast = 0, .name = "x"}}, 2), NODE, t0_));
  EXPECT_EQ(other.size(), 0u);
  EXPECT_TRUE(quiet.datagram(lwtest::advert(no_port, {{.id = 1, .fsid = 9, .fast = 0, .name = "x"}}, 1), NODE, t0_));
  EXPECT_TRUE(quiet.terminals().empty());
}

TEST(LivewireDests, DestinationEntries) {
  // Positional values: the name, the route as the terminal reports it, the stream address it leads
  // to, the destination's number and the channel.
  const lw::Dest routed{"Studio A", "239.192.1.2", "239.192.1.2", 3, 258};
  const auto s = disc::dest_stream("10.77.0.2", "Node", "en0", routed, 99);
  // The id is built from the terminal and the destination number, not from name or route, so a
  // renamed or rerouted destination updates its record instead of adding one.
  EXPECT_EQ(s.id, "livewire-dst:10.77.0.2:3");
  EXPECT_EQ(s.protocol, model::Protocol::livewire);
  EXPECT_EQ(s.name, "Studio A");
  EXPECT_EQ(s.source, "10.77.0.2");
  EXPECT_EQ(s.destination, "239.192.1.2");
  EXPECT_EQ(s.port, 5004);
  EXPECT_EQ(s.sampleRate, 48000u);
  EXPECT_EQ(s.channels, 0);
  EXPECT_EQ(s.codec, "Livewire (Axia) \u00B7 Destination");
  EXPECT_EQ(s.lastSeenMs, 99u);
  const model::DetailRows rows = {{"Terminal", "Node"},    {"Port", "3"},
                                  {"Channel", "258"},      {"Routed source", "239.192.1.2"},
                                  {"Source", "10.77.0.2"}, {"Discovery", "Livewire lwrp (TCP:93)"}};
  EXPECT_EQ(s.detail, rows);

  // An unrouted, unnamed destination: port and sample rate drop to 0 because there is no stream to
  // describe, and the labels fall back to the number and the terminal's address.
  const auto empty = disc::dest_stream("10.77.0.2", "", "en0", lw::Dest{"", "", "", 4, 0}, 0);
  EXPECT_EQ(empty.name, "Port 4");
  EXPECT_EQ(empty.destination, "");
  EXPECT_EQ(empty.port, 0);
  EXPECT_EQ(empty.sampleRate, 0u);
  EXPECT_EQ(empty.detail[0].second, "10.77.0.2");
  // Channel 0 is shown as a dash here, unlike the "0" of a source stream.
  EXPECT_EQ(empty.detail[2].second, "\u2014");
  EXPECT_EQ(empty.detail[3].second, "\u2014");
}

// A second report of one destination against the first: whether the
// refresh counts as a change that must be published.
struct Reroute {
  const char* what;
  // Both reports carry destination number 1 in each case below, so the second one meets the record
  // written by the first.
  lw::Dest before, after;
  bool changed;
};

TEST(LivewireDests, ARouteChangeIsAChange) {
  const Reroute cases[] = {
      {"same route", {"A", "239.192.1.2", "239.192.1.2", 1, 258}, {"A", "239.192.1.2", "239.192.1.2", 1, 258}, false},
      {"only the port added",
       {"A", "239.192.1.2", "239.192.1.2", 1, 258},
       {"A", "239.192.1.2:5006", "239.192.1.2", 1, 258},
       true},
      {"only the port changed",
       {"A", "239.192.1.2:5006", "239.192.1.2", 1, 258},
       {"A", "239.192.1.2:5008", "239.192.1.2", 1, 258},
       true},
      {"channel number for its address",
       {"A", "258", "239.192.1.2", 1, 258},
       {"A", "239.192.1.2", "239.192.1.2", 1, 258},
       true},
      {"another stream", {"A", "258", "239.192.1.2", 1, 258}, {"A", "259", "239.192.1.3", 1, 259}, true},
      {"unrouted", {"A", "258", "239.192.1.2", 1, 258}, {"A", "", "", 1, 0}, true},
      {"renamed", {"A", "258", "239.192.1.2", 1, 258}, {"B", "258", "239.192.1.2", 1, 258}, true},
  };
  for (const auto& c : cases) {
    // A store per row, so that the first report is new and must return true.
    disc::Store store;
    ASSERT_TRUE(disc::apply_livewire_dests(store, "10.0.0.5", "Node", "en0", {c.before})) << c.what;
    EXPECT_EQ(disc::apply_livewire_dests(store, "10.0.0.5", "Node", "en0", {c.after}), c.changed) << c.what;
    const auto stored = store.find("livewire-dst:10.0.0.5:1");
    ASSERT_TRUE(stored) << c.what;
    // Checked for the unchanged row too: whatever was returned, the store must hold the latest
    // route, with a dash for none.
    EXPECT_EQ(stored->detail[3].second, c.after.address.empty() ? "\u2014" : c.after.address) << c.what;
  }
}

TEST(LivewireDests, ApplyAndTheTerminalsKnown) {
  disc::Store store;
  // An empty report neither adds nor removes anything, so there is nothing to publish.
  EXPECT_FALSE(disc::apply_livewire_dests(store, "10.0.0.5", "Node", "en0", {}));
  const std::vector<lw::Dest> dests = {{"A", "258", "239.192.1.2", 1, 258}, {"", "", "", 2, 0}};
  EXPECT_TRUE(disc::apply_livewire_dests(store, "10.0.0.5", "Node", "en0", dests));
  EXPECT_FALSE(disc::apply_livewire_dests(store, "10.0.0.5", "Node", "en0", dests));
  // Destination 1 moves from channel 258 to 259, which is the change reported; destination 2 is
  // absent from this report and stays.
  EXPECT_TRUE(disc::apply_livewire_dests(store, "10.0.0.5", "Node", "en0", {{"A", "259", "239.192.1.3", 1, 259}}));
  EXPECT_EQ(store.size(), 2u) << "destinations no longer reported stay until they age out";

  // A source stream of another terminal on en0 and one of this terminal on en1.
  lwtest::TerminalDef t;
  t.inip = lwtest::quad(10, 0, 0, 6);
  t.name = "Other";
  const auto ad = lw::parse_advert(lwtest::advert(t, {{.id = 1, .fsid = 7, .fast = 0, .name = "z"}}));
  ASSERT_TRUE(ad);
  store.upsert(disc::source_stream(*ad, ad->sources[0], "en0", 0));
  t.inip = lwtest::quad(10, 0, 0, 5);
  t.name = "Node";
  const auto ad5 = lw::parse_advert(lwtest::advert(t, {{.id = 1, .fsid = 7, .fast = 0, .name = "y"}}));
  store.upsert(disc::source_stream(*ad5, ad5->sources[0], "en1", 0));

  EXPECT_EQ(disc::lwrp_terminals(store, "en0"),
            (std::vector<std::pair<std::string, std::string>>{{"10.0.0.6", "Other"}}))
      << "destination entries are not terminals to poll";
  EXPECT_EQ(disc::lwrp_terminals(store, "en1"),
            (std::vector<std::pair<std::string, std::string>>{{"10.0.0.5", "Node"}}));
  // Unlike the poll list, this lookup counts destination entries too, which is how en0 is found.
  // Sorting keeps the test independent of the store's order.
  auto nics = disc::terminal_nics(store, "10.0.0.5");
  std::sort(nics.begin(), nics.end());
  EXPECT_EQ(nics, (std::vector<std::pair<std::string, std::string>>{{"en0", "Node"}, {"en1", "Node"}}));
  EXPECT_TRUE(disc::terminal_nics(store, "10.9.9.9").empty());
  EXPECT_FALSE(disc::requery_livewire_terminal(store, "10.9.9.9")) << "unknown terminal: no query at all";
}

namespace {

// An LWRP poll over a table of advertised terminals, on the test clock,
// with a query that records the hosts asked and fails for `dead` ones.
class LwrpPoll : public ::testing::Test {
 protected:
  // A full advertisement of terminal `inip` with one source, sent from `sender`.
  void advertise(std::uint32_t inip, net::Ipv4 sender) {
    lwtest::TerminalDef t;
    t.inip = inip;
    // With no request port the listener does not keep the terminal for direct requests; being
    // polled over LWRP does not depend on that.
    t.udpc = std::nullopt;
    listener_.datagram(lwtest::advert(t, {{.id = 1, .fsid = 7, .fast = 0, .name = "s"}}), sender,
                       model::mono_now());
  }
  // Runs one poll to its end on the calling thread and returns the hosts in the order asked.
  std::vector<std::string> pass() {
    asked_.clear();
    disc::lwrp_pass("en0", store_, *targets_, query_, running_);
    return asked_;
  }

  // Members are built in this order: the clock has to be in place before `listener_` reads the
  // time, and `targets_` before `listener_` takes it.
  model::TestClock clock_;
  disc::Store store_;
  // The link between the two halves: the listener notes here which terminals it has heard, and
  // `lwrp_pass` reads it to choose whom to ask.
  std::shared_ptr<disc::LwrpTargets> targets_ = std::make_shared<disc::LwrpTargets>();
  disc::AdvdListener listener_{"en0", store_, [](auto, auto, auto) {}, model::mono_now(), targets_};
  std::set<std::string> dead_;
  std::vector<std::string> asked_;
  model::RunningFlag running_ = model::make_running_flag(true);
  // An empty optional is a failed query and starts a pause; an empty vector is a good answer from
  // a terminal without destinations.
  disc::LwrpQuery query_ = [this](std::string_view host) -> std::optional<std::vector<lw::Dest>> {
    asked_.emplace_back(host);
    if (dead_.contains(std::string(host))) return std::nullopt;
    return std::vector<lw::Dest>{};
  };
};

const net::Ipv4 GOOD = net::Ipv4::from_octets(10, 66, 0, 3);
const net::Ipv4 BAD = net::Ipv4::from_octets(10, 66, 0, 2);

}  // namespace

TEST_F(LwrpPoll, OnlyTerminalsThatSpeakForThemselvesAreAsked) {
  advertise(lwtest::quad(10, 66, 0, 100), BAD);  // names another host
  advertise(GOOD.value, GOOD);
  ASSERT_TRUE(store_.find("livewire:10.66.0.100:1")) << "its streams are still listed";
  EXPECT_EQ(pass(), std::vector<std::string>{"10.66.0.3"});
  // Heard from itself later on: asked from then on.
  advertise(lwtest::quad(10, 66, 0, 100), net::Ipv4::from_octets(10, 66, 0, 100));
  auto both = pass();
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"10.66.0.100", "10.66.0.3"}));
}

// The queries at 0, 40, 120 and 280 s fail. The pass at 260 s is 140 s after the third failure,
// still inside its pause of 160 s.
TEST_F(LwrpPoll, AFailingTerminalIsSkippedForDoublingPausesAndTheOthersGoOn) {
  advertise(BAD.value, BAD);
  advertise(GOOD.value, GOOD);
  dead_ = {"10.66.0.2"};
  // Passes every 20 s; the failing terminal waits 40, 80, 160 s after each
  // failure, the good one is asked every time.
  const struct {
    std::chrono::seconds at;
    bool bad_asked;
  } passes[] = {{0s, true},    {20s, false},  {40s, true},   {60s, false}, {100s, false},
                {120s, true},  {260s, false}, {280s, true}};
  std::chrono::seconds now{0};
  for (const auto& p : passes) {
    // The clock moves by steps while the table lists times since the start, hence the difference.
    clock_.advance(p.at - now);
    now = p.at;
    // Both keep advertising.
    advertise(BAD.value, BAD);
    // Some gaps between passes, such as 120 s to 260 s, are longer than a terminal's lifetime.
    // Without a new advertisement the good one would drop out. The pause of the failing one must
    // survive the gap and the new advertisement.
    advertise(GOOD.value, GOOD);
    const auto asked = pass();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "10.66.0.3"), 1) << p.at.count();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "10.66.0.2"), p.bad_asked ? 1 : 0) << p.at.count();
  }
  // It answers again: back to every pass.
  dead_.clear();
  // Long enough to outlast a further doubling to 320 s, and also the lifetime of the good
  // terminal, which is not advertised again.
  clock_.advance(600s);
  advertise(BAD.value, BAD);
  EXPECT_EQ(pass().size(), 1u) << "the good terminal has not advertised for 600 s";
  // The shortest pause after a failure is 40 s, so being asked again after 20 s shows that the
  // success cleared the pause.
  clock_.advance(20s);
  advertise(BAD.value, BAD);
  EXPECT_EQ(pass(), std::vector<std::string>{"10.66.0.2"});
}

TEST_F(LwrpPoll, ATerminalNotHeardForItsLifetimeIsNotAsked) {
  advertise(GOOD.value, GOOD);
  clock_.advance(119s);
  EXPECT_EQ(pass().size(), 1u);
  // The terminal answered a query one second ago, yet it is dropped: only advertisements extend
  // its life.
  clock_.advance(1s);
  EXPECT_TRUE(pass().empty());
}
