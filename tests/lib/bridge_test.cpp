// The page side of the bridge: own origin, navigation rule, the posted
// message, the event script, the events' way to the page; and the
// embedded-asset helpers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/assets.h"
#include "lib/bridge.h"

namespace lib::bridge {
// gtest finds this function by argument-dependent lookup, so it must stand in the namespace of
// Event and not in the unnamed one below. Without it a failed comparison would not show name and
// payload as text.
void PrintTo(const EventQueue::Event& e, std::ostream* os) { *os << e.name << " " << e.payload; }
}  // namespace lib::bridge

namespace {

using lib::bridge::is_own_origin;
using lib::bridge::navigation_allowed;

TEST(Origin, OnlyTheApplicationsSchemeAndHost) {
  EXPECT_EQ(lib::bridge::start_uri(), "survane://localhost/index.html");
  struct Case {
    const char* uri;
    bool own;
  };
  const std::vector<Case> cases = {
      {"survane://localhost/index.html", true},
      {"survane://localhost/", true},
      {"survane://localhost", true},
      {"survane://localhost?x=1", true},
      {"survane://localhost#top", true},
      {"survane://localhost.evil.example/index.html", false},
      {"survane://localhost@evil.example/", false},
      {"survane://localhost:8080/", false},
      {"survane://other/index.html", false},
      {"https://localhost/index.html", false},
      {"http://survane.localhost/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_origin(c.uri), c.own) << c.uri;
}

TEST(Navigation, RefusesEveryOtherOriginAndDroppedFiles) {
  struct Case {
    const char* uri;
    // False stands for a frame inside the page. The two about: addresses are allowed only there;
    // in the main frame about:blank would replace the application.
    bool main_frame;
    bool allowed;
  };
  // Pages of the own origin may load in either kind of frame. The blob: row contains the own
  // origin, but not at its start, so it is refused like any other scheme.
  const std::vector<Case> cases = {
      {"survane://localhost/index.html", true, true},
      {"survane://localhost/user_manual_de.html", false, true},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"about:blank", true, false},
      {"https://www.example.com/", true, false},  // a link: open_url is the way out
      {"http://10.0.0.5/", false, false},
      {"file:///home/op/stream.sdp", true, false},  // a dropped file
      {"data:text/html,<script>1</script>", false, false},
      {"javascript:alert(1)", true, false},
      {"blob:survane://localhost/1234", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.uri, c.main_frame), c.allowed) << c.uri;
}

TEST(Message, ReadsCommandAndArguments) {
  auto m = lib::bridge::parse_message(R"({"cmd":"list_streams","args":{"protocol":"aes67"}})");
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_EQ(m->command, "list_streams");
  // Compared as parsed JSON, so that spacing and key order in args_json do not matter.
  EXPECT_EQ(nlohmann::json::parse(m->args_json), nlohmann::json::parse(R"({"protocol":"aes67"})"));

  // Absent and null arguments both become an empty object, so the code that handles a command can
  // parse args_json the same way in either case.
  for (const char* no_args : {R"({"cmd":"app_version"})", R"({"cmd":"app_version","args":null})"}) {
    auto n = lib::bridge::parse_message(no_args);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->args_json, "{}");
  }

  struct Bad {
    std::string json;
    std::string error;
  };
  // The checks build on each other: valid JSON, then an object, then a string "cmd", then an
  // object "args". The last row has balanced brackets, so its syntax is right and the depth of
  // 100000 arrays alone causes the refusal.
  const std::vector<Bad> bad = {
      {"", "invalid command message: not JSON"},
      {"\"app_version\"", "invalid command message: not an object"},
      {R"({"args":{}})", "invalid command message: \"cmd\" is not a string"},
      {R"({"cmd":7})", "invalid command message: \"cmd\" is not a string"},
      {R"({"cmd":"x","args":[1]})", "invalid command message: \"args\" is not an object"},
      {R"({"cmd":"x","args":"a"})", "invalid command message: \"args\" is not an object"},
      {R"({"cmd":"save_settings","args":{"settings":)" + std::string(100000, '[') + std::string(100000, ']') + "}}",
       "invalid command message: nested deeper than 128 levels"},
  };
  for (const auto& b : bad) {
    auto r = lib::bridge::parse_message(b.json);
    // Cut to 60 characters because the deeply nested message is over 200000 characters long.
    ASSERT_FALSE(r.has_value()) << b.json.substr(0, 60);
    EXPECT_EQ(r.error(), b.error);
  }
}

TEST(Assets, MimeTypesByExtension) {
  struct Case {
    const char* path;
    const char* mime;
  };
  // The extension is what follows the last dot of the last path segment, in either case:
  // "/dir.v2/file" has a dot only in its directory and so gets the general type, as unknown
  // extensions do.
  const std::vector<Case> cases = {
      {"/index.html", "text/html"},
      {"/assets/index-DIR6rNoB.js", "text/javascript"},
      {"/assets/index-Dwy9cpct.css", "text/css"},
      {"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "font/woff2"},
      {"/favicon.svg", "image/svg+xml"},
      {"/livewire-partner.PNG", "image/png"},
      {"/pictures/a.jpeg", "image/jpeg"},
      {"/README", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::assets::mime_for(c.path), c.mime) << c.path;
}

TEST(Assets, CompressLookUpAndDecompress) {
  // The long run of one letter makes the text shrink to well under a tenth, which the size check
  // below relies on.
  const std::string page = "<!doctype html><title>Sonavel Survane</title>" + std::string(5000, 'x');
  const std::vector<std::uint8_t> raw(page.begin(), page.end());
  const auto packed = lib::assets::compress(raw);
  ASSERT_FALSE(packed.empty());
  EXPECT_LT(packed.size(), raw.size() / 10);
  const std::vector<std::uint8_t> nothing;
  // Even empty input gives some packed bytes, so an empty asset can be told from a failed
  // compression.
  const auto packed_empty = lib::assets::compress(nothing);
  ASSERT_FALSE(packed_empty.empty());

  // The last value of a row is the size the data must have after unpacking. "/short.js" holds only
  // half of the packed bytes, and "/long.js" records one byte less than its data unpacks to.
  const lib::assets::Asset table[] = {
      {"/index.html", "text/html", packed, raw.size()},
      {"/empty.txt", "text/plain", packed_empty, 0},
      {"/short.js", "text/javascript", std::span(packed).first(packed.size() / 2), raw.size()},
      {"/long.js", "text/javascript", packed, raw.size() - 1},
  };
  EXPECT_EQ(lib::assets::request_path("/"), "/index.html");
  EXPECT_EQ(lib::assets::request_path(""), "/index.html");
  EXPECT_EQ(lib::assets::request_path("/favicon.svg"), "/favicon.svg");

  // The root path becomes "/index.html" in request_path(); find() itself knows no default page, so
  // the two must be called in this order.
  const auto* index = lib::assets::find(table, lib::assets::request_path("/"));
  ASSERT_NE(index, nullptr);
  auto content = lib::assets::decompress(*index);
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, raw);

  auto empty = lib::assets::decompress(*lib::assets::find(table, "/empty.txt"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // Paths are compared whole and byte by byte: a shortened name, other letter case or a ".."
  // segment finds no entry, and nothing is resolved first.
  EXPECT_EQ(lib::assets::find(table, "/index.htm"), nullptr);
  EXPECT_EQ(lib::assets::find(table, "/INDEX.html"), nullptr);
  EXPECT_EQ(lib::assets::find(table, "/../index.html"), nullptr);

  // Truncated data, or data longer than recorded, is damaged, not served.
  EXPECT_EQ(lib::assets::decompress(*lib::assets::find(table, "/short.js")).error(), "asset /short.js is damaged");
  EXPECT_EQ(lib::assets::decompress(*lib::assets::find(table, "/long.js")).error(), "asset /long.js is damaged");
}

// Each case is a script of steps on one queue: "push NAME PAYLOAD", with
// "turn" after it when the push must ask for a delivery turn; "ready" when
// the page asks; "next NAME PAYLOAD" or "next -" for what the turn gives.
TEST(EventQueue, OneInFlightTheNewestPerNameWaitsInItsPlace) {
  struct Case {
    std::string what;
    std::vector<std::string> steps;
  };
  // In the first case payload 1 is in flight when 2, 3 and 4 are pushed. Push 2 asks for a turn, 3
  // and 4 only replace the waiting payload, since a turn is already due. That turn gives nothing
  // because 1 is not acknowledged; after "ready" the next one gives 4. A replaced payload keeps
  // the place of its name in the queue.
  const std::vector<Case> cases = {
      {"a burst of one name delivers the first and the last",
       {"ready", "push streams 1 turn", "next streams 1", "push streams 2 turn", "push streams 3", "push streams 4",
        "next -", "ready", "next streams 4", "ready", "next -"}},
      {"a payload replaced before its turn is not delivered",
       {"ready", "push streams 1 turn", "push streams 2", "next streams 2", "ready", "next -"}},
      {"two names keep the order they began to wait in",
       {"push streams 1 turn", "push clocks 1", "push streams 2", "ready", "next streams 2", "push clocks 2 turn",
        "push streams 3", "ready", "next clocks 2", "ready", "next streams 3"}},
      {"a delivery acknowledged releases the next",
       {"push streams 1 turn", "push clocks 1", "ready", "next streams 1", "next -", "next -", "ready",
        "next clocks 1"}},
      {"nothing waiting: idle, and the page stays ready",
       {"next -", "ready", "next -", "ready", "next -", "push levels 1 turn", "next levels 1", "next -"}},
      {"nothing reaches a page that has not asked yet",
       {"push levels 1 turn", "next -", "push levels 2 turn", "next -", "ready", "next levels 2"}},
  };
  for (const auto& c : cases) {
    lib::bridge::EventQueue q;
    for (const auto& step : c.steps) {
      // Words are split at white space, so payloads in the steps cannot contain any. Parts that
      // are not there stay empty, which makes a push without "turn" expect false.
      std::istringstream in(step);
      std::string op, name, payload, flag;
      in >> op >> name >> payload >> flag;
      if (op == "push") {
        // True tells the caller to arrange a delivery turn. Further pushes return false until
        // next() has been called, so a burst causes one turn and not one per event.
        EXPECT_EQ(q.push(name, payload), flag == "turn") << c.what << ": " << step;
      } else if (op == "ready") {
        // Serves as the page's first request and also as the acknowledgement of the event in
        // flight.
        q.ready();
      } else {
        const auto got = q.next();
        if (name == "-") {
          // gtest evaluates the streamed operands only if the check fails, that is, when got holds
          // a value, so the dereference is valid.
          EXPECT_FALSE(got.has_value()) << c.what << ": " << step << " gave " << got->name << " " << got->payload;
        } else {
          EXPECT_EQ(got, (lib::bridge::EventQueue::Event{name, payload})) << c.what << ": " << step;
        }
      }
    }
  }
}

// Producers on their own threads against one delivering thread: every
// name's payloads arrive in the order they were pushed, and the last one
// pushed always arrives.
TEST(EventQueue, ProducersOnOtherThreadsLoseNoLastPayload) {
  lib::bridge::EventQueue q;
  constexpr int NAMES = 4, PUSHES = 2000;
  std::atomic<int> running{NAMES};
  std::vector<std::thread> producers;
  for (int n = 0; n < NAMES; ++n)
    producers.emplace_back([&, n] {
      // The result is ignored because the delivering loop polls and needs no request for a turn.
      for (int i = 1; i <= PUSHES; ++i) q.push("event" + std::to_string(n), std::to_string(i));
      running.fetch_sub(1);
    });
  std::map<std::string, int> last;
  bool order_kept = true;
  for (;;) {
    // Read before the queue is emptied. If it were read afterwards, a producer could push its last
    // payload and finish between the two steps, and the loop would end with that payload still
    // waiting.
    const bool done = running.load() == 0;
    q.ready();
    while (const auto e = q.next()) {
      const int v = std::stoi(e->payload);
      // Payloads count from 1 and a new map entry starts at 0, so the first one passes. Gaps are
      // allowed, as newer payloads replace waiting ones; a repeat or a step back is not.
      order_kept = order_kept && v > last[e->name];
      last[e->name] = v;
      // Acknowledges the event just taken; without it next() would give nothing more and the loop
      // would stop after one event.
      q.ready();
    }
    if (done) break;
    std::this_thread::yield();
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(order_kept);
  ASSERT_EQ(last.size(), static_cast<std::size_t>(NAMES));
  // Whatever was replaced on the way, the final payload of each name must have been delivered.
  for (const auto& [name, v] : last) EXPECT_EQ(v, PUSHES) << name;
}

}  // namespace
TEST(Scheme, EventRequestsLieBelowTheirOwnPath) {
  struct Case {
    std::string_view path;
    bool event;
  } cases[] = {
      {"/.events/1", true},       {"/.events/123456", true}, {"/.events", false},
      {"/index.html", false},     {"/.command", false},      {"/assets/.events/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lib::bridge::is_event_request(c.path), c.event) << c.path;
}

TEST(ReloadPause, GrowsOnlyWhileTheWebProcessKeepsEnding) {
  using lib::bridge::ReloadPause;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  ReloadPause pause;
  // next() gets the time as an argument, so the test moves through minutes of invented time
  // without waiting.
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // (time since t0, pause expected)
  const std::pair<milliseconds, milliseconds> steps[] = {
      {milliseconds(0), milliseconds(0)},          // the first end: at once
      {seconds(5), ReloadPause::FIRST},            // again soon after
      {seconds(10), ReloadPause::FIRST * 2},       // and again
      {seconds(15), ReloadPause::FIRST * 4},
      {seconds(15 + 70), milliseconds(0)},         // a quiet minute resets it
  };
  for (const auto& [at, want] : steps) EXPECT_EQ(pause.next(t0 + at), want) << at.count();
  // The end at 85 s reset the pause to zero, so these ends, one second apart, start again from
  // FIRST and double each time. By the check at 107 s unlimited doubling would have reached FIRST
  // times 2 to the power of 20, which MAX must cut off.
  for (int i = 0; i < 20; ++i) pause.next(t0 + seconds(86 + i));
  EXPECT_EQ(pause.next(t0 + seconds(107)), ReloadPause::MAX);
}
