// Publication: "ip:streams" then "ip:duplicates", the twin merge that keeps
// one stream announced twice out of the duplicates, and the ordering of
// snapshots from several publishing threads.
#include "ip/discovery/publish.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <thread>

#include "ip/discovery/state.h"

namespace disc = ip::discovery;
using model::Protocol;
using model::StreamInfo;

namespace {

// With the defaults, two calls describe the same sender, interface and format, so a case overrides
// just the property it is about. Streams of different protocols built this way are candidates for
// twins.
StreamInfo stream(std::string id, Protocol p, std::string dest, std::string nic = "en0",
                  std::string source = "192.168.1.20", std::uint16_t port = 5004, std::uint16_t channels = 2,
                  std::uint32_t rate = 48000) {
  StreamInfo s;
  s.id = std::move(id);
  s.protocol = p;
  s.destination = std::move(dest);
  s.nic = std::move(nic);
  s.source = std::move(source);
  s.port = port;
  s.channels = channels;
  s.sampleRate = rate;
  return s;
}

// Compared as a set, because the order of the ids is not part of what these tests promise.
std::set<std::string> dup_set(const std::vector<StreamInfo>& streams) {
  const auto ids = disc::duplicate_ids(streams);
  return {ids.begin(), ids.end()};
}

}  // namespace

// Streams are grouped by interface and multicast destination, and twins inside a group are merged
// into one class. A group is a duplicate when more than one class is left, and then the ids of the
// whole group are listed, merged ones included.
TEST(DuplicateIds, StreamSets) {
  const auto A = Protocol::aes67;
  const auto R = Protocol::ravenna;
  const auto L = Protocol::livewire;
  const auto D = Protocol::dante;
  struct Case {
    const char* what;
    std::vector<StreamInfo> streams;
    std::set<std::string> dups;
  };
  const std::vector<Case> cases = {
      {"one stream announced by SAP and RAVENNA is no duplicate",
       {stream("a", A, "239.1.1.1"), stream("r", R, "239.1.1.1")},
       {}},
      {"another sample rate breaks the twin",
       {stream("a", A, "239.1.1.1"), stream("r", R, "239.1.1.1", "en0", "192.168.1.20", 5004, 2, 96000)},
       {"a", "r"}},
      {"two AES67 senders on one group",
       {stream("a1", A, "239.1.1.1"), stream("a2", A, "239.1.1.1", "en0", "10.0.0.9")},
       {"a1", "a2"}},
      {"the same pair on different interfaces",
       {stream("a1", A, "239.1.1.1", "en0"), stream("a2", A, "239.1.1.1", "en1", "10.0.0.9")},
       {}},
      {"Livewire twins by source", {stream("l1", L, "239.192.0.1"), stream("l2", L, "239.192.0.1")}, {}},
      {"Livewire with empty sources are not twins",
       {stream("l1", L, "239.192.0.1", "en0", ""), stream("l2", L, "239.192.0.1", "en0", "")},
       {"l1", "l2"}},
      {"unicast and empty destinations never count",
       {stream("u1", A, "192.168.1.50"), stream("u2", A, "192.168.1.50", "en0", "10.0.0.9"), stream("e1", A, ""),
        stream("e2", A, "", "en0", "10.0.0.9")},
       {}},
      {"Livewire destinations never count",
       {stream("livewire-dst:10.0.0.5:1", L, "239.192.0.1", "en0", "10.0.0.5"),
        stream("livewire:10.0.0.6:1", L, "239.192.0.1", "en0", "10.0.0.6")},
       {}},
      {"Dante is nobody's twin",
       {stream("a", A, "239.1.1.1"), stream("r", R, "239.1.1.1"), stream("d", D, "239.1.1.1")},
       {"a", "r", "d"}},
      {"a third stream from elsewhere lists the whole group",
       {stream("a", A, "239.1.1.1"), stream("r", R, "239.1.1.1"), stream("x", A, "239.1.1.1", "en0", "10.0.0.9")},
       {"a", "r", "x"}},
      {"separate groups are judged apart",
       {stream("a1", A, "239.1.1.1"), stream("a2", A, "239.1.1.1", "en0", "10.0.0.9"), stream("b1", A, "239.1.1.2"),
        stream("b2", R, "239.1.1.2")},
       {"a1", "a2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(dup_set(c.streams), c.dups) << c.what;
}

TEST(DuplicateIds, ChainThroughAMiddleStream) {
  // a and c share a protocol, so they are not twins of each other, but
  // both are twins of b: the three form one class.
  const std::vector<StreamInfo> s = {stream("a", Protocol::aes67, "239.9.9.9", "en0", "h"),
                                     stream("b", Protocol::ravenna, "239.9.9.9", "en0", "h"),
                                     stream("c", Protocol::aes67, "239.9.9.9", "en0", "h")};
  // Merging has to be transitive: a joins b and c joins b, which leaves a single class. Comparing
  // a with c directly would leave two and report the group.
  EXPECT_TRUE(dup_set(s).empty());
}

// `parent` is a forest held in an array, where an index that is its own parent is a root. From 0
// the walk goes 1, 2, 3 and stops; afterwards 0, 1 and 2 point straight at 3. Index 4 is a root of
// its own and stays as it was.
TEST(MergeProtocolTwins, FindCompressesThePath) {
  std::vector<std::size_t> parent = {1, 2, 3, 3, 4};
  EXPECT_EQ(disc::merge_protocol_twins::find(parent, 0), 3u);
  EXPECT_EQ(parent, (std::vector<std::size_t>{3, 3, 3, 3, 4}));
  EXPECT_EQ(disc::merge_protocol_twins::find(parent, 4), 4u);
}

TEST(PushStreams, EmitsStreamsThenDuplicatesEveryTime) {
  // This app is given no `IpState`, and both pushes must go out all the same.
  model::RecordingApp app;
  // An empty table is published too, as "[]" twice; that is how the page learns that the last
  // stream has gone.
  disc::push_streams(app, std::vector<StreamInfo>{});
  disc::push_streams(
      app, {stream("b", Protocol::aes67, "239.1.1.1"), stream("a", Protocol::aes67, "239.1.1.1", "en0", "10.0.0.9")});
  const auto events = app.events();
  // Two events for each push: 0 and 1 belong to the empty list, 2 and 3 to the pair of streams.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].name, "ip:streams");
  EXPECT_EQ(events[0].payload, "[]");
  EXPECT_EQ(events[1].name, "ip:duplicates");
  EXPECT_EQ(events[1].payload, "[]");
  EXPECT_EQ(events[2].name, "ip:streams");
  const auto list = nlohmann::json::parse(events[2].payload);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "b") << "the list goes out unchanged, in its order";
  // Pins the number of JSON fields of a record, so adding or dropping one has to be done knowingly
  // here as well.
  EXPECT_EQ(list[0].size(), 18u);
  EXPECT_EQ(events[3].name, "ip:duplicates");
  const auto dups = nlohmann::json::parse(events[3].payload);
  EXPECT_EQ(std::set<std::string>(dups.begin(), dups.end()), (std::set<std::string>{"a", "b"}));
}

// The order is decided by when a snapshot was taken from the table, not by when it is delivered.
TEST(PushStreams, AStaleSnapshotDeliveredLastIsDropped) {
  disc::Store store;
  model::RecordingApp app;
  ASSERT_TRUE(app.manage(disc::IpState::create()).has_value());
  // Thread A copies the table, then B changes it, copies and publishes;
  // A's publication arrives last.
  store.upsert(stream("aes67:x", Protocol::aes67, "239.1.1.1"));
  // Holds the table before the rename, and so ranks before the snapshot that `publish_streams`
  // takes below.
  auto a = disc::snapshot_streams(store);
  auto renamed = stream("aes67:x", Protocol::aes67, "239.1.1.1");
  renamed.name = "new name";
  store.upsert(renamed);
  disc::publish_streams(app, store);
  disc::push_streams(app, std::move(a));
  const auto payloads = app.payloads("ip:streams");
  // Exactly one payload, the newer one: the late push must emit nothing, not even a correction.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(payloads[0])[0]["name"], "new name");
  EXPECT_EQ(app.payloads("ip:duplicates").size(), 1u) << "the pair is dropped together";

  // Another application has its own order.
  model::RecordingApp other;
  ASSERT_TRUE(other.manage(disc::IpState::create()).has_value());
  auto old = disc::snapshot_streams(store);
  disc::push_streams(other, std::move(old));
  EXPECT_EQ(other.payloads("ip:streams").size(), 1u);
}

// Each thread changes the table before it publishes, so the newest snapshot holds all 4 * 100 =
// 400 streams. If an older one could be emitted after it, the last payload would be shorter.
TEST(PushStreams, ConcurrentPublishersEndOnTheNewestTable) {
  disc::Store store;
  model::RecordingApp app;
  ASSERT_TRUE(app.manage(disc::IpState::create()).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // `t` is copied because the loop goes on changing it while the thread runs; the store and the
    // app are borrowed, which holds because the threads are joined before either goes away.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        store.upsert(stream("aes67:" + std::to_string(t) + ":" + std::to_string(i), Protocol::aes67, "239.1.1.1"));
        disc::publish_streams(app, store);
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto last = nlohmann::json::parse(app.payloads("ip:streams").back());
  EXPECT_EQ(last.size(), 400u);
}

TEST(PublishStreams, PacedWhileAttachedAndTheFinalTableGoesOutOnDetach) {
  auto store = std::make_shared<disc::Store>();
  auto app = std::make_shared<model::RecordingApp>();
  // The pacer is attached under the store's address, and `publish_streams` is called as before;
  // from here on calls for this store are gathered until `detach_pacing`.
  model::attach_pacing(store.get(), disc::paced_streams(app, store));
  for (int i = 0; i < 200; ++i) {
    store->upsert(stream("aes67:" + std::to_string(i), Protocol::aes67, "239.1.1." + std::to_string(i % 100)));
    disc::publish_streams(*app, *store);
  }
  // Detaching sends what is still waiting, so the payloads must be read after it.
  model::detach_pacing(store.get());
  const auto streams = app->payloads("ip:streams");
  // At least the immediate first publication and the final one; how many fall in between depends
  // on timing.
  ASSERT_GE(streams.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(streams.front()).size(), 1u) << "the first change went out at once";
  EXPECT_EQ(nlohmann::json::parse(streams.back()).size(), 200u) << "the last table is never lost";
  // A burst this short spans one or two intervals, not one publication per change.
  EXPECT_LE(streams.size(), 10u);
  const auto events = app->events();
  // Pacing must not tear the pair apart: streams stand at even positions and their duplicates
  // directly behind them.
  for (std::size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i].name, i % 2 == 0 ? "ip:streams" : "ip:duplicates") << i;
  const auto dups = nlohmann::json::parse(app->payloads("ip:duplicates").back());
  EXPECT_EQ(dups.size(), 200u) << "the duplicates of the final table";

  // Detached: every change goes out at once again.
  store->remove("aes67:0");
  disc::publish_streams(*app, *store);
  EXPECT_EQ(nlohmann::json::parse(app->payloads("ip:streams").back()).size(), 199u);
}

TEST(PublishStreams, ARemovalWhileAChangeWaitsReachesThePageWithItsTable) {
  // A flood is being gathered by the pacer when one stream ages out and a
  // deletion arrives: the publication that follows carries the table as it
  // is then, without either, and no later one brings them back.
  auto store = std::make_shared<disc::Store>();
  auto app = std::make_shared<model::RecordingApp>();
  model::attach_pacing(store.get(), disc::paced_streams(app, store));
  const auto t0 = model::mono_now();
  // Read from the store rather than assumed, so the test follows a changed default.
  const auto ttl = std::chrono::seconds(store->stream_ttl_secs());
  store->upsert(stream("aes67:old", Protocol::aes67, "239.1.1.1"), t0);
  disc::publish_streams(*app, *store);  // quiet: goes out at once
  for (int i = 0; i < 50; ++i) {
    // Stamped half a lifetime later than "aes67:old". At `t0 + ttl` these are only half way
    // through, and the age-out below can take the old stream alone.
    store->upsert(stream("aes67:" + std::to_string(i), Protocol::aes67, "239.1.2.1"), t0 + ttl / 2);
    disc::publish_streams(*app, *store);  // gathered
  }
  // The time is passed in, so the stream expires without any waiting; the result says that
  // something was removed.
  ASSERT_TRUE(store->age_out(t0 + ttl));  // "aes67:old" ages out while the flood waits
  disc::publish_streams(*app, *store);
  ASSERT_TRUE(store->remove("aes67:7"));  // and a deletion
  disc::publish_streams(*app, *store);
  // 51 streams were written; one ages out and one is deleted, which leaves 49.
  const auto settled = [&] {
    const auto all = app->payloads("ip:streams");
    return !all.empty() && nlohmann::json::parse(all.back()).size() == 49u;
  };
  // Waits up to 400 * 10 ms = 4 s with the pacer still attached, so that the pacer normally
  // delivers the table itself rather than the detach below.
  for (int i = 0; i < 400 && !settled(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  model::detach_pacing(store.get());
  const auto last = nlohmann::json::parse(app->payloads("ip:streams").back());
  std::set<std::string> ids;
  for (const auto& s : last) ids.insert(s.at("id").get<std::string>());
  EXPECT_EQ(ids.size(), 49u);
  EXPECT_FALSE(ids.contains("aes67:old"));
  EXPECT_FALSE(ids.contains("aes67:7"));
  // The last stream of the flood is still there, so the removals took only the two that were
  // meant.
  EXPECT_TRUE(ids.contains("aes67:49"));
}

namespace {

// A publication, whose snapshot shares the descriptions with the table
// instead of copying them, says what the records copied out of the table
// say: every field of every record, in id order, and the duplicates found
// on the copies.
TEST(PushStreams, TheTableIsPublishedAsItsRecordsWouldBe) {
  disc::Store store;
  // Fields that the helper leaves at their defaults are filled here and in `dante`, because a
  // field lost on one of the two paths shows only if it has a value.
  auto full = stream("ravenna:b", Protocol::ravenna, "239.1.1.1", "en0", "10.0.0.2");
  // Quotes and a two-byte UTF-8 character check that both paths escape text alike.
  full.name = "Full \"quoted\" \xC3\xA9";
  full.codec = "L24 (RAVENNA)";
  full.sdp = "v=0\r\ns=Full\r\nc=IN IP4 239.1.1.1/32\r\n";
  full.detail = {{"Session", "Full"}, {"Source", "10.0.0.2"}};
  full.redundant = true;
  full.legs = {{"primary", "239.1.1.1", 5004}, {"secondary", "239.2.1.1", 5006}};
  // Larger than 32 bits can hold, so a narrowed time stamp would show in the comparison.
  full.lastSeenMs = 1767225600123;
  auto dante = stream("dante:10.0.0.3", Protocol::dante, "239.1.1.1", "en0", "10.0.0.3");
  dante.txChannels = {"Out 1", "Out 2"};
  dante.rxChannels = 2;
  dante.rxChannelList = {{1, "In 1", "Desk", "Out 1", "connected"}};
  // Inserted out of id order, so the payload matches only if it is sorted by id. The loop copies
  // each record, since elements of an initializer list are const and cannot be moved from.
  for (auto s : {full, dante, stream("aes67:a", Protocol::aes67, "239.1.1.1", "en0", "10.0.0.2"),
                 stream("aes67:c", Protocol::aes67, "239.9.9.9", "en1")})
    store.upsert(std::move(s));

  model::RecordingApp app;
  disc::publish_streams(app, store);
  const auto all = store.all();
  ASSERT_EQ(app.payloads("ip:streams").size(), 1u);
  // Compared as text: the order of records and fields and the number format must agree too, not
  // just the parsed values.
  EXPECT_EQ(app.payloads("ip:streams")[0], model::to_json(all));
  const auto dups = nlohmann::json::parse(app.payloads("ip:duplicates")[0]);
  EXPECT_EQ(std::set<std::string>(dups.begin(), dups.end()), dup_set(all));
  EXPECT_EQ(dup_set(all), (std::set<std::string>{"aes67:a", "dante:10.0.0.3", "ravenna:b"}));
}

}  // namespace
