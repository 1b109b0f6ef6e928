/*
 * Checks the stream table: what counts as a change, the entry cap, ageing, lookup and order,
 * interface purges, and the budget for SDP texts. Most tests use a fixture that pairs a store with
 * a test clock, so time passes only when a test advances it. Records come from one helper with
 * fixed values, which makes two calls with the same arguments equal. The return values of upsert,
 * remove, age_out and purge_nics matter throughout, since they tell the caller whether the visible
 * list changed. The last tests put several threads on one table and compare its count of SDP bytes
 * with the texts it holds.
 */
#include "ip/discovery/store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "model/log.h"
#include "model/time.h"

namespace {

using ip::discovery::Store;
using model::Protocol;
using model::StreamInfo;
using namespace std::chrono_literals;

// Two legs, a description and a fixed lastSeenMs are filled in, so a test can alter one field and
// know that nothing else differs.
StreamInfo stream(std::string id, std::string name = "Stream", Protocol p = Protocol::aes67, std::string nic = "eth0") {
  StreamInfo s;
  s.id = std::move(id);
  s.protocol = p;
  s.name = std::move(name);
  s.source = "192.168.1.10";
  s.destination = "239.69.1.10";
  s.port = 5004;
  s.nic = std::move(nic);
  s.channels = 2;
  s.sampleRate = 48000;
  s.codec = "L24";
  s.lastSeenMs = 1000;
  s.sdp = "v=0\r\n";
  s.legs = {{"primary", "239.69.1.10", 5004}, {"secondary", "239.70.1.10", 5004}};
  return s;
}

// Keeps the order of the list, so comparing the result also checks how the store sorted it.
std::vector<std::string> ids(const std::vector<StreamInfo>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

std::vector<std::string> names(const std::vector<StreamInfo>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.name);
  return out;
}

// The clock is declared first: it exists before the store and outlives it.
class StoreTest : public ::testing::Test {
 protected:
  model::TestClock clock;
  Store store;
};

// Name, channel count, destination and legs decide the return value. The other rows change the
// record without being reported, sample rate and port among them. Order of the legs counts too, as
// the swapped row shows.
TEST_F(StoreTest, UpsertReportsOnlyWhatTheUserSees) {
  struct Case {
    const char* what;
    void (*change)(StreamInfo&);
    bool changed;
  };
  const std::vector<Case> cases = {
      {"same record", [](StreamInfo&) {}, false},
      {"lastSeenMs", [](StreamInfo& s) { s.lastSeenMs = 99999; }, false},
      {"codec", [](StreamInfo& s) { s.codec = "L16"; }, false},
      {"sdp", [](StreamInfo& s) { s.sdp = "v=0\r\ns=new\r\n"; }, false},
      {"sample rate", [](StreamInfo& s) { s.sampleRate = 96000; }, false},
      {"port", [](StreamInfo& s) { s.port = 5006; }, false},
      {"source", [](StreamInfo& s) { s.source = "10.0.0.1"; }, false},
      {"detail",
       [](StreamInfo& s) {
         s.detail = {{"Session", "x"}};
       },
       false},
      {"tx channels",
       [](StreamInfo& s) {
         s.txChannels = {"L", "R"};
       },
       false},
      {"rx channel list",
       [](StreamInfo& s) {
         s.rxChannelList = {{1, "in", "", "", ""}};
       },
       false},
      {"redundant flag", [](StreamInfo& s) { s.redundant = !s.redundant; }, false},
      {"channel count", [](StreamInfo& s) { s.channels = 8; }, true},
      {"destination", [](StreamInfo& s) { s.destination = "239.69.1.11"; }, true},
      {"name", [](StreamInfo& s) { s.name = "Other"; }, true},
      {"one leg's port", [](StreamInfo& s) { s.legs[1].port = 5006; }, true},
      {"one leg's label", [](StreamInfo& s) { s.legs[0].label = "a"; }, true},
      {"one leg's destination", [](StreamInfo& s) { s.legs[0].destination = "239.1.1.1"; }, true},
      {"a leg fewer", [](StreamInfo& s) { s.legs.pop_back(); }, true},
      {"legs swapped", [](StreamInfo& s) { std::swap(s.legs[0], s.legs[1]); }, true},
  };
  for (const auto& c : cases) {
    // A fresh table per row, so each change is measured against the same first record.
    Store local;
    ASSERT_TRUE(local.upsert(stream("aes67:x"))) << "a new id is a change";
    auto next = stream("aes67:x");
    c.change(next);
    EXPECT_EQ(local.upsert(next), c.changed) << c.what;
    // The whole record is replaced either way.
    EXPECT_EQ(local.find("aes67:x"), next) << c.what;
  }
}

// Without the renewal the entry would be 400 s old at the check, past the default of 300 s.
TEST_F(StoreTest, SilentRefreshStillRenewsSeen) {
  ASSERT_TRUE(store.upsert(stream("aes67:x")));
  clock.advance(200s);
  EXPECT_FALSE(store.upsert(stream("aes67:x")));
  clock.advance(200s);  // 400 s after the first store, 200 s after the refresh
  EXPECT_FALSE(store.age_out());
  EXPECT_TRUE(store.find("aes67:x").has_value());
}

// At the cap, upsert returns false for a new id, the same value as for an unchanged record; only
// the table and the log tell the two apart.
TEST_F(StoreTest, CapDropsNewIdsWithWarningButReplacesExisting) {
  for (std::size_t i = 0; i < Store::CAP; ++i) {
    ASSERT_TRUE(store.upsert(stream("aes67:" + std::to_string(i))));
  }
  // Captures from here on, after the table has been filled.
  model::log::CaptureSink sink;
  EXPECT_FALSE(store.upsert(stream("aes67:new")));
  EXPECT_EQ(store.size(), Store::CAP);
  EXPECT_FALSE(store.find("aes67:new").has_value());
  EXPECT_TRUE(sink.has(model::log::Level::warn,
                       "ip::Store: dropping new entry aes67:new — at cap of 4000 (flapping/flooding source?)"));
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].target, "sonavel_survane_lib::ip::discovery");

  // Dropped again, as often as it arrives; a flood of drops writes one line
  // per interval, which tells how many it held back.
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(store.upsert(stream("aes67:flood" + std::to_string(i))));
  EXPECT_EQ(store.size(), Store::CAP);
  EXPECT_EQ(sink.records().size(), 1u);
  // The log interval follows the test clock as well, so no real waiting is needed.
  clock.advance(model::log::WARN_INTERVAL);
  EXPECT_FALSE(store.upsert(stream("aes67:new")));
  // The 500 in the text are the drops of the loop above. The first drop had its own line, and the
  // one that triggers this line is not counted.
  ASSERT_EQ(sink.records().size(), 2u);
  EXPECT_EQ(sink.records()[1].text,
            "ip::Store: dropping new entry aes67:new — at cap of 4000 (flapping/flooding source?) (500 more "
            "suppressed)");

  // This id is already in the full table, so the cap does not apply to it.
  auto renamed = stream("aes67:7", "Renamed");
  EXPECT_TRUE(store.upsert(renamed));
  EXPECT_EQ(store.find("aes67:7")->name, "Renamed");
  EXPECT_EQ(store.size(), Store::CAP);

  // Once one leaves, a new id gets in.
  EXPECT_TRUE(store.remove("aes67:0"));
  EXPECT_TRUE(store.upsert(stream("aes67:new")));
  EXPECT_EQ(store.size(), Store::CAP);
}

// The limit is inclusive: an entry goes when its age reaches 300 s, not after it. The two entries
// are stored 1 s apart, so each step removes at most one of them.
TEST_F(StoreTest, AgeOutAtExactlyTheTimeToLive) {
  store.upsert(stream("aes67:old"));
  clock.advance(1s);
  store.upsert(stream("aes67:young"));
  clock.advance(298s);  // old: 299 s, young: 298 s
  EXPECT_FALSE(store.age_out()) << "nothing removed reports false";
  EXPECT_EQ(store.size(), 2u);
  clock.advance(1s);  // old: exactly 300 s
  EXPECT_TRUE(store.age_out());
  EXPECT_EQ(ids(store.all()), std::vector<std::string>{"aes67:young"});
  EXPECT_FALSE(store.find("aes67:old").has_value()) << "find of an aged-out id";
  clock.advance(1s);
  EXPECT_TRUE(store.age_out());
  EXPECT_EQ(store.size(), 0u);
  EXPECT_FALSE(store.age_out()) << "empty table";
}

// The instant is the caller's: an entry's age counts from the instant it
// was stored with, whatever the process clock says.
TEST(StoreAgeing, AgesByTheInstantsGiven) {
  // Its own table without a test clock: each call gets its instant as an argument.
  Store table;
  const model::Instant t0 = model::Instant{} + 10000s;
  struct Step {
    const char* what;
    // Offset from t0, not from the previous step. The young entry was stored at 100 s, so 399 s
    // makes it 299 s old.
    std::chrono::seconds at;
    bool removed;
    // Entries in the table after the step; the steps build on each other.
    std::size_t left;
  };
  table.upsert(stream("aes67:old"), t0);
  table.upsert(stream("aes67:young"), t0 + 100s);
  const Step steps[] = {
      {"before any entry's time-to-live", 299s, false, 2},
      {"old at exactly 300 s", 300s, true, 1},
      {"young one second short", 399s, false, 1},
      {"young at 300 s", 400s, true, 0},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(table.age_out(t0 + s.at), s.removed) << s.what;
    EXPECT_EQ(table.size(), s.left) << s.what;
  }
  // A refresh restamps the entry with its own instant.
  table.upsert(stream("aes67:a"), t0);
  // Moves the limit from 300 s to 500 s after t0, which the two checks below enclose.
  table.upsert(stream("aes67:a"), t0 + 200s);
  EXPECT_FALSE(table.age_out(t0 + 499s));
  EXPECT_TRUE(table.age_out(t0 + 500s));
}

// Values are clamped to 120 to 600 seconds: 30 becomes 120 and 900 becomes 600. The setter returns
// the value in force, so a caller can show what was really set. UINT64_MAX must end at the upper
// limit and not wrap to a small number.
TEST_F(StoreTest, TimeToLiveIsClampedAndReadByTheNextAgeOut) {
  struct Case {
    std::uint64_t in;
    std::uint64_t want;
  };
  const std::vector<Case> cases = {{30, 120},  {900, 600}, {240, 240},       {0, 120},
                                   {120, 120}, {600, 600}, {UINT64_MAX, 600}};
  EXPECT_EQ(store.stream_ttl_secs(), ip::discovery::STREAM_TTL_SECS);
  for (const auto& c : cases) {
    EXPECT_EQ(store.set_stream_ttl_secs(c.in), c.want) << c.in;
    EXPECT_EQ(store.stream_ttl_secs(), c.want) << c.in;
  }

  store.set_stream_ttl_secs(240);
  store.upsert(stream("aes67:x"));
  clock.advance(239s);
  EXPECT_FALSE(store.age_out());
  clock.advance(1s);
  EXPECT_TRUE(store.age_out());

  // Had 30 been taken as it is, the entry would also be gone after 120 s; the table of cases above
  // is what proves the clamp.
  store.set_stream_ttl_secs(30);  // 120
  store.upsert(stream("aes67:y"));
  clock.advance(120s);
  EXPECT_TRUE(store.age_out());
}

// Upper case sorts before lower case, and a prefix before the longer id. The id with byte 0xC3
// comes after "aes67:z" because bytes compare as unsigned; as signed values it would come first.
TEST_F(StoreTest, AllSortsByIdInByteOrder) {
  for (const char* id : {"livewire:2", "dante:b", "aes67:z", "aes67:", "aes67:a", "dante:B", "ravenna:x",
                         "aes67:\xC3\xA9", "aes67:a1"}) {
    store.upsert(stream(id));
  }
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"aes67:", "aes67:a", "aes67:a1", "aes67:z", "aes67:\xC3\xA9",
                                                        "dante:B", "dante:b", "livewire:2", "ravenna:x"}));
}

// The ids would give another order ("livewire:dst:1" with name B, then a, then Z), so the result
// shows that names decide. A protocol without entries gives an empty list.
TEST_F(StoreTest, ByProtocolSortsByNameInByteOrder) {
  store.upsert(stream("livewire:src:1", "a", Protocol::livewire));
  store.upsert(stream("livewire:dst:1", "B", Protocol::livewire));
  store.upsert(stream("livewire:src:2", "Z", Protocol::livewire));
  store.upsert(stream("aes67:x", "A", Protocol::aes67));
  store.upsert(stream("dante:y", "0", Protocol::dante));
  EXPECT_EQ(names(store.by_protocol(Protocol::livewire)), (std::vector<std::string>{"B", "Z", "a"}));
  EXPECT_EQ(names(store.by_protocol(Protocol::aes67)), std::vector<std::string>{"A"});
  EXPECT_TRUE(store.by_protocol(Protocol::ravenna).empty());
}

// Ids are looked up byte for byte and by the view's own length: a view
// cut from a longer text (as the parsers hand them over) names only its
// own bytes, and a longer or shorter id, or another letter case, is
// another stream.
TEST_F(StoreTest, FindAndRemoveTakeTheIdByteForByte) {
  for (const char* id : {"aes67:x", "aes67:xy", "aes67:"}) store.upsert(stream(id, id));
  const std::string text = "aes67:xyz";
  struct Case {
    std::string_view id;
    std::optional<std::string> found;  // the name of the stream found
  };
  // The first three views point into one text and differ only in length. Code that read on to the
  // terminating zero would look for "aes67:xyz" each time and find none of them.
  const Case cases[] = {
      {std::string_view(text).substr(0, 7), "aes67:x"},
      {std::string_view(text).substr(0, 8), "aes67:xy"},
      {std::string_view(text).substr(0, 6), "aes67:"},
      {text, std::nullopt},
      {"AES67:x", std::nullopt},
      {std::string_view("aes67:x\0", 8), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = store.find(c.id);
    EXPECT_EQ(got ? std::optional(got->name) : std::nullopt, c.found) << c.id;
  }
  // Five bytes are "aes67" without the colon, which is no id in the table. A remove by prefix
  // would take all three entries.
  EXPECT_FALSE(store.remove(std::string_view(text).substr(0, 5)));
  EXPECT_TRUE(store.remove(std::string_view(text).substr(0, 7)));
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"aes67:", "aes67:xy"}));
}

// The second call finds nothing and reports false, which lets a caller skip a publication.
TEST_F(StoreTest, RemoveById) {
  store.upsert(stream("aes67:x"));
  EXPECT_TRUE(store.remove("aes67:x"));
  EXPECT_FALSE(store.remove("aes67:x"));
  EXPECT_EQ(store.size(), 0u);
}

// An entry without a nic survives each purge, even the one with an empty selection. Names compare
// byte for byte, so "ETH0" goes although "eth0" is selected, and the unknown "eth9" has no effect.
TEST_F(StoreTest, PurgeKeepsEmptyAndSelectedInterfaces) {
  store.upsert(stream("a", "a", Protocol::aes67, "eth0"));
  store.upsert(stream("b", "b", Protocol::aes67, "eth1"));
  store.upsert(stream("c", "c", Protocol::dante, ""));
  store.upsert(stream("d", "d", Protocol::aes67, "ETH0"));
  EXPECT_TRUE(store.purge_nics({"eth0", "eth9"}));
  EXPECT_EQ(ids(store.all()), (std::vector<std::string>{"a", "c"}));
  EXPECT_FALSE(store.purge_nics({"eth0"})) << "count unchanged";
  // In purge_nics an empty set keeps no interface at all.
  EXPECT_TRUE(store.purge_nics({}));
  EXPECT_EQ(ids(store.all()), std::vector<std::string>{"c"});
}

// The callback gets the map itself, and its return value is passed through. The changes made here
// bypass upsert, so the caller has to renew seen itself.
TEST_F(StoreTest, WithLockReachesTheEntriesInPlace) {
  store.upsert(stream("aes67:x"));
  // Copies the instant out, so nothing refers to the map after the lock is released.
  const auto before = store.with_lock([](Store::Map& map) { return map.at("aes67:x").seen; });
  clock.advance(10s);
  const bool found = store.with_lock([](Store::Map& map) {
    auto it = map.find("aes67:x");
    if (it == map.end()) return false;
    it->second.info.name = "merged";
    it->second.seen = model::mono_now();
    return true;
  });
  EXPECT_TRUE(found);
  EXPECT_EQ(store.find("aes67:x")->name, "merged");
  EXPECT_GE(store.with_lock([](const Store::Map& map) { return map.at("aes67:x").seen; }) - before,
            std::chrono::nanoseconds(10s));
}

// Discovery threads, the publisher and the dispatcher use the table at
// once; every operation keeps the table consistent (key equals id, cap
// held) and hands out whole copies.
TEST_F(StoreTest, ConcurrentUseKeepsTheTableConsistent) {
  std::vector<std::thread> threads;
  std::atomic<bool> bad{false};
  for (int t = 0; t < 4; ++t) {
    // The writer's number is captured by value, because the loop variable changes while the thread
    // runs.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto s = stream(fmt::format("aes67:{}:{}", t, i % 300), fmt::format("n{}", i));
        s.channels = static_cast<std::uint16_t>(i % 8);
        store.upsert(std::move(s));
        // Removes the id that the next round writes again, so entries also disappear and return
        // while the others read.
        if (i % 97 == 0) store.remove(fmt::format("aes67:{}:{}", t, (i + 1) % 300));
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      for (const auto& s : store.all()) {
        // Every writer stores these fields with the same values, so a different value here would
        // mean a record seen half written.
        if (s.legs.size() != 2 || s.destination != "239.69.1.10") bad = true;
      }
      (void)store.by_protocol(Protocol::aes67);
      (void)store.find("aes67:0:1");
      // Neither call removes anything here: the clock stands still and all entries are on eth0.
      // They are there to walk the table alongside the writers.
      store.age_out();
      store.purge_nics({"eth0"});
    }
  });
  // All threads must have ended before the result and the table are read.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(bad);
  store.with_lock([](const Store::Map& map) {
    for (const auto& [key, entry] : map) EXPECT_EQ(key, entry.info.id);
  });
  EXPECT_LE(store.size(), 4u * 300u);
}

// Descriptions of `bytes` bytes each, distinct per id.
StreamInfo described(const std::string& id, std::size_t bytes) {
  auto s = stream(id);
  s.sdp = "v=0\r\ns=" + id + "\r\n";
  // Pads to the exact size, so the expected sums in the tests hold to the byte.
  s.sdp.resize(bytes, 'x');
  return s;
}

TEST_F(StoreTest, DescriptionsPastTheBudgetAreKeptOutButTheirStreamsListed) {
  constexpr std::size_t KB = 1024;
  constexpr std::size_t EACH = 262 * KB;  // a large RAVENNA description
  // Rounded down: 33554432 / 268288 gives 125, which take 33536000 bytes. The 18432 bytes left are
  // too few for another description.
  const std::size_t fit = Store::SDP_BUDGET / EACH;
  model::log::CaptureSink sink;
  // Four digits with leading zeros make the ids equally long, so all descriptions can be matched
  // by number. Each upsert reports a change, the 50 without room for their text included.
  for (std::size_t i = 0; i < fit + 50; ++i)
    ASSERT_TRUE(store.upsert(described(fmt::format("ravenna:{:04}", i), EACH)));
  EXPECT_EQ(store.size(), fit + 50) << "every stream is listed";
  EXPECT_LE(store.sdp_bytes(), Store::SDP_BUDGET);
  EXPECT_EQ(store.sdp_bytes(), fit * EACH);
  // First come: the earlier descriptions are held, the later ones not.
  EXPECT_EQ(store.find(fmt::format("ravenna:{:04}", fit - 1))->sdp.size(), EACH);
  // Number 125, the first one past the budget.
  const auto late = store.find(fmt::format("ravenna:{:04}", fit));
  ASSERT_TRUE(late.has_value());
  EXPECT_TRUE(late->sdp.empty());
  EXPECT_EQ(late->name, "Stream") << "the rest of the record is kept";
  // One warning line for the fifty.
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].text,
            fmt::format("ip::Store: description of ravenna:{:04} ({} bytes) kept out \u2014 descriptions held reach "
                        "the budget of 33554432 bytes (flooding source?)",
                        fit, EACH));
  // A refresh of a held description keeps it; the same text kept out is
  // still no change for the user.
  EXPECT_FALSE(store.upsert(described("ravenna:0000", EACH)));
  EXPECT_EQ(store.find("ravenna:0000")->sdp.size(), EACH);
  EXPECT_FALSE(store.upsert(described(fmt::format("ravenna:{:04}", fit), EACH)));
}

// The steps run on one table and each expected sum builds on the one before. The budget is 32 MiB:
// 30 + 3 is too much for c, but once b has shrunk the sum is 21 and c fits, giving 24. With a at
// 29 MiB the total would be 33, so a loses its text and only b and c count, 4 MiB. The final step
// fills the budget exactly, which is allowed.
TEST_F(StoreTest, BudgetFollowsReplacementRemovalAgeingAndPurge) {
  constexpr std::size_t MB = 1024 * 1024;
  struct Step {
    const char* what;
    // A std::function, since the steps capture the fixture's store and clock.
    std::function<void()> act;
    std::size_t held_mb;
  };
  const std::vector<Step> steps = {
      {"two of 10 MiB",
       [&] {
         store.upsert(described("a", 10 * MB));
         store.upsert(described("b", 10 * MB));
       },
       20},
      {"a grows to 20 MiB", [&] { store.upsert(described("a", 20 * MB)); }, 30},
      {"c of 3 MiB does not fit", [&] { store.upsert(described("c", 3 * MB)); }, 30},
      {"b shrinks to 1 MiB", [&] { store.upsert(described("b", 1 * MB)); }, 21},
      {"c is offered again and now fits", [&] { store.upsert(described("c", 3 * MB)); }, 24},
      {"a grows past the budget: its text goes", [&] { store.upsert(described("a", 29 * MB)); }, 4},
      {"b is deleted", [&] { store.remove("b"); }, 3},
      {"d on another interface", [&] {
         auto d = described("d", 5 * MB);
         d.nic = "eth1";
         store.upsert(std::move(d));
       }, 8},
      {"eth1 deselected", [&] { store.purge_nics({"eth0"}); }, 3},
      {"everything ages out", [&] {
         clock.advance(std::chrono::seconds(store.stream_ttl_secs()));
         store.age_out();
       }, 0},
      {"room for a full budget again", [&] { store.upsert(described("e", Store::SDP_BUDGET / MB * MB)); }, 32},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_EQ(store.sdp_bytes(), step.held_mb * MB) << step.what;
    // Adds up the stored texts again, so an error in the running sum shows even where the sum
    // itself matches the expected figure.
    std::size_t actual = 0;
    for (const auto& s : store.all()) actual += s.sdp.size();
    EXPECT_EQ(actual, step.held_mb * MB) << step.what;
  }
}

}  // namespace
