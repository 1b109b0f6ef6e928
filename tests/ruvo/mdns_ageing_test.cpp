// Ageing of the browser's names and the query timetable on an injected
// clock: record TTLs and goodbyes (RFC 6762 10.1), names nobody resolves,
// the back-off of their questions (RFC 6762 5.2) and the query budget,
// against a flood of junk names and a responder that answers like a real
// device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "dns_packet.h"
#include "mdns.h"

namespace {

using namespace ruvo::mdns;
using namespace std::chrono_literals;
using dnstest::Packet;

const std::string ARC = ARC_TYPE;
const std::string CMC = CMC_TYPE;
const std::string CHAN = CHAN_TYPE;
const std::string HTTP = "_http._tcp.local.";

const steady::time_point T0 = steady::time_point{} + 1000h;

void feed_at(browser_impl& impl, const Packet& p, steady::time_point now) {
  const auto b = p.bytes();
  walk_packet(b.data(), b.size(), [&](int s, std::uint16_t t, std::size_t n, std::size_t d, std::size_t l) {
    return on_record(s, t, b.data(), b.size(), n, d, l, impl, now);
  });
}

// A web service, resolved, all its records with the TTLs given.
Packet web_service(const std::string& instance, std::uint32_t ptr_ttl, std::uint32_t srv_ttl) {
  return Packet()
      .an(HTTP, TYPE_PTR, dnstest::ptr(instance), ptr_ttl)
      .an(instance, TYPE_SRV, dnstest::srv(80, "web.local."), srv_ttl)
      .an("web.local.", TYPE_A, dnstest::a({10, 0, 0, 5}), 120);
}

TEST(Ageing, NamesLiveByTheirRecords) {
  const std::string web = "Web." + HTTP;
  struct Step {
    std::chrono::milliseconds at;
    Packet packet;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::chrono::milliseconds still_there, gone_by;
  } cases[] = {
      {"TTLs of 120 s", {{0ms, web_service(web, 120, 120)}}, 119s, 121s},
      {"the longest TTL of the instance counts", {{0ms, web_service(web, 60, 120)}}, 119s, 121s},
      {"a TTL of 4500 s is held MAX_HOLD", {{0ms, web_service(web, 4500, 4500)}}, MAX_HOLD - 1s, MAX_HOLD + 1s},
      {"a refresh restarts the TTL",
       {{0ms, web_service(web, 120, 120)}, {100s, Packet().an(HTTP, TYPE_PTR, dnstest::ptr(web), 120)}},
       219s,
       221s},
      {"a goodbye removes one second later",
       {{0ms, web_service(web, 4500, 120)}, {10s, Packet().an(HTTP, TYPE_PTR, dnstest::ptr(web), 0)}},
       10500ms,
       11001ms},
      {"a goodbye of the SRV alone too",
       {{0ms, web_service(web, 4500, 120)}, {10s, Packet().an(web, TYPE_SRV, dnstest::srv(80, "web.local."), 0)}},
       10500ms,
       11001ms},
      {"a record after the goodbye keeps it",
       {{0ms, web_service(web, 120, 120)},
        {10s, Packet().an(HTTP, TYPE_PTR, dnstest::ptr(web), 0)},
        {10500ms, Packet().an(HTTP, TYPE_PTR, dnstest::ptr(web), 120)}},
       130s,
       131s},
      {"a TTL with the top bit set counts as a goodbye (RFC 2181 8)",
       {{0ms, web_service(web, 120, 120)}, {5s, Packet().an(HTTP, TYPE_PTR, dnstest::ptr(web), 0x80000000u)}},
       5500ms,
       6001ms},
  };
  for (const auto& c : cases) {
    browser_impl impl;
    impl.extra_types = {HTTP};
    for (const auto& s : c.steps) feed_at(impl, s.packet, T0 + s.at);
    ASSERT_EQ(impl.services.count(web), 1u) << c.what;
    prune(impl, T0 + c.still_there);
    EXPECT_EQ(impl.services.count(web), 1u) << c.what;
    prune(impl, T0 + c.gone_by);
    EXPECT_EQ(impl.services.count(web), 0u) << c.what;
    EXPECT_TRUE(impl.names.empty()) << c.what;
    EXPECT_TRUE(impl.svc_states.empty()) << c.what;
    EXPECT_TRUE(impl.service_types.empty()) << c.what;
    EXPECT_TRUE(impl.service_hosts.empty()) << c.what;
  }
}

TEST(Ageing, GoodbyeOfAnUnknownNameMakesNothing) {
  browser_impl impl;
  impl.extra_types = {HTTP};
  feed_at(impl,
          Packet()
              .an(HTTP, TYPE_PTR, dnstest::ptr("Gone." + HTTP), 0)
              .an("Gone." + ARC, TYPE_SRV, dnstest::srv(4440, "gone.local."), 0)
              .an("Gone." + CHAN, TYPE_TXT, dnstest::txt({"a=b"}), 0),
          T0);
  EXPECT_TRUE(impl.names.empty());
  EXPECT_TRUE(impl.svc_states.empty());
  EXPECT_TRUE(impl.device_states.empty());
  EXPECT_TRUE(impl.bundle_states.empty());
  EXPECT_TRUE(impl.pending.empty());
}

// A device is announced by two instances (arc and cmc) and has bundles:
// each leaves on its own, the device when both of its services went.
TEST(Ageing, DeviceLeavesWithItsLastService) {
  browser_impl impl;
  const std::string arc = "Box." + ARC, cmc = "box." + CMC, chan = "f@Box." + CHAN;
  feed_at(impl,
          Packet()
              .an(ARC, TYPE_PTR, dnstest::ptr(arc), 4500)
              .an(CMC, TYPE_PTR, dnstest::ptr(cmc), 4500)
              .an(CHAN, TYPE_PTR, dnstest::ptr(chan), 4500)
              .ad(arc, TYPE_SRV, dnstest::srv(4455, "box.local."))
              .ad(cmc, TYPE_SRV, dnstest::srv(8800, "box.local."))
              .ad(chan, TYPE_SRV, dnstest::srv(5004, "box.local."))
              .ad(arc, TYPE_TXT, dnstest::txt({"mf=Audinate"}))
              .ad("box.local.", TYPE_A, dnstest::a({10, 0, 0, 1})),
          T0);
  ASSERT_EQ(impl.devices.count("box"), 1u);
  ASSERT_EQ(impl.bundles.count(chan), 1u);
  EXPECT_EQ(impl.pending, (std::vector<std::string>{arc, cmc, chan}));

  // The arc service says goodbye: the device stays, on its cmc service.
  feed_at(impl, Packet().an(ARC, TYPE_PTR, dnstest::ptr(arc), 0).an(arc, TYPE_SRV, dnstest::srv(4455, "box."), 0),
          T0 + 1s);
  prune(impl, T0 + 2s);
  ASSERT_EQ(impl.devices.count("box"), 1u);
  EXPECT_EQ(impl.devices.at("box").port, DEFAULT_CONTROL_PORT);
  EXPECT_EQ(impl.devices.at("box").second_port, 8800);
  EXPECT_EQ(impl.devices.at("box").manufacturer, "");  // the arc TXT went with it
  EXPECT_EQ(impl.pending, (std::vector<std::string>{cmc, chan}));

  // The rest runs out unrefreshed.
  prune(impl, T0 + MAX_HOLD + 1s);
  EXPECT_TRUE(impl.devices.empty());
  EXPECT_TRUE(impl.bundles.empty());
  EXPECT_TRUE(impl.device_states.empty());
  EXPECT_TRUE(impl.bundle_states.empty());
  EXPECT_TRUE(impl.device_hosts.empty());
  EXPECT_TRUE(impl.pending.empty());
}

TEST(Ageing, CachedAddressesRunOut) {
  browser_impl impl;
  feed_at(impl, Packet().an("a.local.", TYPE_A, dnstest::a({10, 0, 0, 1}), 120), T0);
  feed_at(impl, Packet().an("b.local.", TYPE_A, dnstest::a({10, 0, 0, 2}), 120), T0);
  feed_at(impl, Packet().an("b.local.", TYPE_A, dnstest::a({10, 0, 0, 2}), 0), T0 + 10s);
  prune(impl, T0 + 11s + 1ms);
  EXPECT_EQ(impl.address_cache.count("a.local."), 1u);
  EXPECT_EQ(impl.address_cache.count("b.local."), 0u);
  prune(impl, T0 + 121s);
  EXPECT_TRUE(impl.address_cache.empty());
}

// The table full of names that nobody resolves (one burst of PTR records):
// a device announced during the burst takes the place of the name that
// would leave first, at once; the junk leaves at its hold, the device
// stays.
TEST(Ageing, ARealDeviceTakesThePlaceOfJunkAtTheCap) {
  browser_impl impl;
  impl.extra_types = {HTTP};
  for (int i = 0; i < 4096; i += 32) {
    Packet p;
    for (int j = i; j < i + 32; ++j) p.an(HTTP, TYPE_PTR, dnstest::ptr("junk" + std::to_string(j) + "." + HTTP), 4500);
    feed_at(impl, p, T0 + std::chrono::milliseconds(i));
  }
  ASSERT_EQ(impl.names.size(), MAX_NAMES);
  const auto real = Packet()
                        .an(ARC, TYPE_PTR, dnstest::ptr("Real." + ARC), 4500)
                        .ad("Real." + ARC, TYPE_SRV, dnstest::srv(4440, "real.local."))
                        .ad("real.local.", TYPE_A, dnstest::a({10, 0, 0, 9}));
  feed_at(impl, real, T0 + 5s);
  EXPECT_EQ(impl.devices.count("real"), 1u);  // during the burst
  EXPECT_EQ(impl.names.size(), MAX_NAMES);
  EXPECT_EQ(impl.names.count("junk0." + HTTP), 0u) << "the junk name that would leave first made room";
  EXPECT_EQ(impl.names.count("junk4095." + HTTP), 1u);

  prune(impl, T0 + 4096ms + UNRESOLVED_HOLD);
  EXPECT_EQ(impl.names.size(), 1u);
  for (const auto& name : impl.pending) EXPECT_FALSE(name.starts_with("junk")) << name;
  // Resolved names are not dropped for that reason.
  prune(impl, T0 + 100s);
  EXPECT_EQ(impl.devices.count("real"), 1u);
}

// ---- The timetable on an injected clock ----

// Runs the thread's timers every 50 ms of injected time, and records every
// query packet. `answer`, when set, plays the responders on the link.
struct Link {
  browser_impl impl;
  schedule timers{T0};
  steady::time_point now = T0;
  std::vector<std::pair<steady::time_point, std::vector<question>>> sent;
  std::function<void(const std::vector<question>&)> answer;

  Link() { run_timers(impl, timers, now, [&](const auto& qs) { send(qs); }); }
  void send(const std::vector<question>& qs) {
    sent.emplace_back(now, qs);
    if (answer) answer(qs);
  }
  void run_until(steady::time_point end) {
    while (now + 50ms <= end) {
      now += 50ms;
      run_timers(impl, timers, now, [&](const auto& qs) { send(qs); });
    }
  }
  std::size_t packets_between(steady::duration from, steady::duration to) const {
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const auto& p) {
      return p.first >= T0 + from && p.first < T0 + to;
    }));
  }
  std::vector<steady::time_point> asked(const std::string& name) const {
    std::vector<steady::time_point> out;
    for (const auto& [at, qs] : sent)
      if (std::any_of(qs.begin(), qs.end(), [&](const question& q) { return q.name == name; })) out.push_back(at);
    return out;
  }
};

void junk_burst(Link& link, int count) {
  link.impl.extra_types = {HTTP};
  for (int i = 0; i < count; i += 32) {
    Packet p;
    for (int j = i; j < std::min(count, i + 32); ++j)
      p.an(HTTP, TYPE_PTR, dnstest::ptr("junk" + std::to_string(j) + "." + HTTP), 4500);
    feed_at(link.impl, p, link.now);
  }
}

TEST(Timetable, BurstOfUnresolvedNamesCostsABoundedNumberOfQueries) {
  Link link;
  link.run_until(T0 + 500ms);
  junk_burst(link, 4096);
  link.run_until(T0 + 60s);

  for (int second = 0; second < 60; ++second) {
    const auto n = link.packets_between(std::chrono::seconds(second), std::chrono::seconds(second + 1));
    EXPECT_LE(n, static_cast<std::size_t>(QUERY_BURST + QUERIES_PER_SECOND + 2)) << "second " << second;
  }
  // Over the first 20 s no more than the budget allows.
  EXPECT_LE(link.packets_between(0s, 20s), static_cast<std::size_t>(QUERY_BURST + 20 * QUERIES_PER_SECOND + 2));
  // The names are gone after UNRESOLVED_HOLD, and from then on only the
  // browse query goes out, every 15 s.
  EXPECT_TRUE(link.impl.names.empty());
  EXPECT_LE(link.packets_between(20s, 60s), 3u);
  for (const auto& [at, qs] : link.sent) {
    if (at >= T0 + 20s) {
      EXPECT_EQ(qs.front().type, TYPE_PTR);
    }
  }
}

TEST(Timetable, UnansweredNameIsAskedWithDoublingIntervalsThenDropped) {
  Link link;
  link.impl.extra_types = {HTTP};
  const std::string name = "Mute." + HTTP;
  link.run_until(T0 + 200ms);
  feed_at(link.impl, Packet().an(HTTP, TYPE_PTR, dnstest::ptr(name), 4500), link.now);
  link.run_until(T0 + 60s);
  const auto times = link.asked(name);
  ASSERT_GE(times.size(), 3u);
  EXPECT_LE(times.size(), 5u);
  EXPECT_LT(times[0] - (T0 + 200ms), 200ms);  // the first question at the next resolve turn
  for (std::size_t i = 1; i < times.size(); ++i)
    EXPECT_GE(times[i] - times[i - 1], FIRST_RETRY * (1 << (i - 1))) << "question " << i;
  EXPECT_LT(times.back() - times.front(), UNRESOLVED_HOLD);
  EXPECT_EQ(link.impl.names.count(name), 0u);
}

// A responder that answers like a real device: a browse gets the PTR with
// SRV, TXT and A as additional records (RFC 6763 12.1), a resolve question
// the SRV and the A record.
void answer_as_device(Link& link, const std::string& label, bool* online) {
  link.answer = [&link, label, online](const std::vector<question>& qs) {
    if (!*online) return;
    const std::string instance = label + "." + ARC, host = label + ".local.";
    for (const auto& q : qs) {
      const bool browse = q.type == TYPE_PTR && q.name == ARC;
      const bool resolve = q.name == instance;
      if (!browse && !resolve) continue;
      Packet p;
      if (browse) p.an(ARC, TYPE_PTR, dnstest::ptr(instance), 4500);
      p.ad(instance, TYPE_SRV, dnstest::srv(4440, host));
      p.ad(instance, TYPE_TXT, dnstest::txt({"mf=Audinate"}));
      p.ad(host, TYPE_A, dnstest::a({10, 0, 0, 7}));
      feed_at(link.impl, p, link.now);
      return;
    }
  };
}

TEST(Timetable, DeviceThatAnswersStaysAndDeviceThatLeftGoes) {
  Link link;
  bool online = true;
  answer_as_device(link, "Stage", &online);
  link.run_until(T0 + 1s);
  ASSERT_EQ(link.impl.devices.count("stage"), 1u);
  link.run_until(T0 + 10min);
  EXPECT_EQ(link.impl.devices.count("stage"), 1u);
  // Resolved names cost no questions beyond the browse query.
  EXPECT_LE(link.packets_between(60s, 10min), 37u);
  online = false;  // powered off without a goodbye
  link.run_until(T0 + 10min + MAX_HOLD + 1s);
  EXPECT_TRUE(link.impl.devices.empty());
  EXPECT_TRUE(link.impl.names.empty());
}

TEST(Timetable, DeviceAnnouncedDuringABurstIsFoundAfterIt) {
  Link link;
  link.run_until(T0 + 9s);  // past the fast phase: browse every 15 s
  junk_burst(link, 4096);
  bool online = true;
  answer_as_device(link, "Late", &online);
  // Its answer to the next browse takes a junk name's place: it is found
  // while the junk still fills the rest of the table.
  const auto found = [&] { return link.impl.devices.count("late") == 1; };
  while (!found() && link.now < T0 + 9s + UNRESOLVED_HOLD + 500ms) link.run_until(link.now + 100ms);
  EXPECT_TRUE(found());
  EXPECT_LE(link.now, T0 + 9s + UNRESOLVED_HOLD + 500ms);
}

TEST(Timetable, PendingNameResolvesAtOnceWithinTheBudget) {
  Link link;
  bool online = true;
  link.run_until(T0 + 30s);
  answer_as_device(link, "Quiet", &online);
  // Only its PTR is heard (an announcement without additional records).
  feed_at(link.impl, Packet().an(ARC, TYPE_PTR, dnstest::ptr("Quiet." + ARC), 4500), link.now);
  link.run_until(T0 + 30s + 600ms);
  EXPECT_EQ(link.impl.devices.count("quiet"), 1u);
}

TEST(Timetable, BudgetRefills) {
  query_budget b(10, 20, T0);
  EXPECT_EQ(b.available(T0), 20u);
  b.spend(25);
  EXPECT_EQ(b.available(T0), 0u);
  EXPECT_EQ(b.available(T0 + 500ms), 0u);  // still 0.0 after the debt of 5
  EXPECT_EQ(b.available(T0 + 1s), 5u);
  EXPECT_EQ(b.available(T0 + 1h), 20u);
}

}  // namespace
