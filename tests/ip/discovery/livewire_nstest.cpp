// The Livewire threads on real sockets in the namespace test bed: the
// advertisement listener asks the peer side to advertise (on the group and
// directly), turns a built advertisement into streams, the LWRP poll reads
// a scripted node's destinations, and a route is followed by one re-read.
#include "ip/discovery/livewire.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "../livewire/advert_builder.h"
#include "../livewire/fake_terminal.h"
#include "ip/discovery/publish.h"
#include "ip/discovery/state.h"
#include "model/log.h"
#include "peer_send.h"
#include "support/bed_suite.h"

namespace disc = ip::discovery;
namespace lw = ip::livewire;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Returns null when no stream has the id. Indexing that null result by key gives null again rather
// than throwing, so the wait predicates can compare a field before the stream has appeared. The
// payload itself must be valid JSON, which is why tests check it for being empty first.
json find_id(const std::string& payload, const std::string& id) {
  for (const auto& s : json::parse(payload))
    if (s["id"] == id) return s;
  return nullptr;
}

// A UDP socket in the peer namespace that collects advertisement requests.
class RequestSink {
 public:
  RequestSink(const testbed::Bed& bed, std::uint16_t port, bool join_group) {
    // The socket is opened inside the peer namespace and stays bound to it, so the test thread can
    // read from it later while it sits in the dut namespace.
    bed.in_peer([&] {
      const auto peer = *net::Ipv4::parse(bed.link().peer_addr);
      auto s = join_group ? net::open_listener_on(port, lw::ADV_GROUP, peer, net::ReadTimeout::millis(100))
                          : net::open_listener_on(port, net::Ipv4::from_octets(239, 9, 9, 9), peer,
                                                  net::ReadTimeout::millis(100));
      // On failure the socket stays in its default state. Callers must check valid() before they
      // rely on take().
      if (s) sock_ = std::move(*s);
    });
  }
  // Sequence numbers of the requests received within `t`, until `n` came.
  std::vector<std::uint32_t> take(std::size_t n, std::chrono::milliseconds t) {
    std::vector<std::uint32_t> seqs;
    std::array<std::uint8_t, 64> buf{};
    const auto until = std::chrono::steady_clock::now() + t;
    // The deadline is looked at between reads, and a read can block for 100 ms, so a call may run
    // that much past `t`. It returns fewer than `n` numbers when time runs out.
    while (seqs.size() < n && std::chrono::steady_clock::now() < until) {
      auto r = sock_.receive(buf);
      if (!r || !*r || (*r)->size != lw::REQUEST_SIZE) continue;
      // The sequence number sits in bytes 4 to 7, high byte first. A request is rebuilt from it
      // and compared byte for byte, so a datagram that merely has the right size is not counted.
      // The low 16 bits are returned: bytes 0x10 0x00 give 4096.
      const auto expect = lw::build_request((std::uint32_t{buf[4]} << 24) | (std::uint32_t{buf[5]} << 16) |
                                            (std::uint32_t{buf[6]} << 8) | buf[7]);
      if (std::equal(expect.begin(), expect.end(), buf.begin())) seqs.push_back((std::uint32_t{buf[6]} << 8) | buf[7]);
    }
    return seqs;
  }
  bool valid() const { return sock_.valid(); }

 private:
  net::Socket sock_;
};

// The bed and the terminal are set up once and shared by all tests of the suite, so a scripted
// reply or a received request outlives the test that caused it unless it is cleared or replaced.
class LivewireThreads : public testbed::BedSuite<LivewireThreads> {
 protected:
  static void SetUpTestSuite() {
    if (!open_bed()) return;
    terminal_ = new lwtest::PeerTerminal(*bed_);
    // Entered last, once the terminal exists. Threads started by the tests inherit the network
    // namespace of this thread, so the discovery loops run on the dut side.
    bed_->enter_dut();
  }
  static void TearDownTestSuite() {
    // The terminal was built on the bed, so it goes before the bed is closed. If the bed never
    // opened, the pointer is null and the delete does nothing.
    delete terminal_;
    terminal_ = nullptr;
    close_bed();
  }
  static lwtest::Bytes node_advert(const std::string& source_name) {
    lwtest::TerminalDef t;  // INIP 10.77.0.2 (the peer), request port 4010, "Studio Node"
    return lwtest::advert(t, {{.id = 1, .fsid = lwtest::quad(239, 192, 0, 21), .fast = 0, .name = source_name}});
  }

  static inline lwtest::PeerTerminal* terminal_ = nullptr;
};

}  // namespace

TEST_F(LivewireThreads, AdvertisementListenerRequestsAndWritesStreams) {
  // Both sinks must be open before the loop starts, because its first request goes out at once and
  // would otherwise be missed.
  RequestSink group(*bed_, lw::ADV_PORT, true);
  RequestSink direct(*bed_, 4010, false);
  ASSERT_TRUE(group.valid() && direct.valid());
  auto store = std::make_shared<disc::Store>();
  auto app = std::make_shared<model::RecordingApp>();
  auto running = model::make_running_flag(true);
  const auto dut = *net::Ipv4::parse(bed_->link().dut_addr);
  model::log::CaptureSink log;
  std::thread t([&] { disc::livewire_loop(dut, "dut0", store, running, app); });

  EXPECT_EQ(group.take(1, 2s), (std::vector<std::uint32_t>{4096})) << "the first request cycle goes out at once";
  peertest::send_from_peer(*bed_, {node_advert("Mic 1")}, lw::ADV_GROUP, lw::ADV_PORT);
  // Waits for the stream itself rather than for any event, since an earlier payload may not
  // contain it yet.
  const auto payload = app->wait_for(
      disc::EVENT_STREAMS, [](const std::string& p) { return !find_id(p, "livewire:10.77.0.2:1").is_null(); }, 2s);
  ASSERT_FALSE(payload.empty());
  const auto s = find_id(payload, "livewire:10.77.0.2:1");
  EXPECT_EQ(s["name"], "Mic 1");
  EXPECT_EQ(s["destination"], "239.192.0.21");
  EXPECT_EQ(s["nic"], "dut0");
  EXPECT_EQ(s["detail"][0], json::array({"Terminal", "Studio Node"}));
  // The number follows on from the 4096 of the group request, so direct and group requests draw on
  // one counter.
  EXPECT_EQ(direct.take(1, 2s), (std::vector<std::uint32_t>{4097})) << "a new terminal is asked directly";
  EXPECT_TRUE(
      log.has(model::log::Level::info, "Livewire discovery via advd on 239.192.255.3:4001 via dut0 (10.77.0.1)"));
  EXPECT_TRUE(
      log.has(model::log::Level::info,
              "Livewire terminal 10.77.0.2 announces request port 4010 (UDPC) - querying it directly via dut0"));

  // The same advertisement again changes nothing and publishes nothing.
  const auto before = app->payloads(disc::EVENT_STREAMS).size();
  peertest::send_from_peer(*bed_, {node_advert("Mic 1")}, lw::ADV_GROUP, lw::ADV_PORT);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(app->payloads(disc::EVENT_STREAMS).size(), before);
  // The renamed source also shows that the listener was still working during the silence just
  // checked.
  peertest::send_from_peer(*bed_, {node_advert("Mic 1 renamed")}, lw::ADV_GROUP, lw::ADV_PORT);
  EXPECT_FALSE(
      app->wait_for(
             disc::EVENT_STREAMS,
             [](const std::string& p) { return find_id(p, "livewire:10.77.0.2:1")["name"] == "Mic 1 renamed"; }, 2s)
          .empty());

  const auto t0 = std::chrono::steady_clock::now();
  running->store(false);
  t.join();
  // The loop has to notice the cleared flag between its reads and waits, so this bounds how long a
  // stop may take.
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 700ms);
}

TEST_F(LivewireThreads, FailingSetupRetriesWithAWarning) {
  model::log::CaptureSink log;
  auto store = std::make_shared<disc::Store>();
  auto app = std::make_shared<model::RecordingApp>();
  auto running = model::make_running_flag(true);
  std::thread t([&] { disc::livewire_loop(net::Ipv4::from_octets(10, 99, 0, 1), "bogus0", store, running, app); });
  // Polls for at most 50 steps of 20 ms, about one second, and goes on as soon as the message is
  // there.
  for (int i = 0; i < 50 && !log.contains("Livewire listener setup failed"); ++i) std::this_thread::sleep_for(20ms);
  bool found = false;
  // Only the start and the end of the text are pinned. The reason in between comes from the failed
  // setup and may vary.
  for (const auto& r : log.records())
    found |= r.level == model::log::Level::warn &&
             r.text.starts_with("Livewire listener setup failed on bogus0 (10.99.0.1): ") &&
             r.text.ends_with("; retry in 3s");
  EXPECT_TRUE(found);
  // The loop is in its 3 s retry wait by now, and it must leave that wait for the join to return.
  running->store(false);
  t.join();
}

TEST_F(LivewireThreads, LwrpPollWritesTheDestinationsOfHeardTerminals) {
  // The second destination has no ADDR, which covers an output that nothing is routed to: it must
  // still appear as a stream, with port 0.
  terminal_->set_reply(
      "VER LWRP:1.4 DEVN:\"Studio Node\"\r\nDST 1 ADDR:\"239.192.0.21\" NAME:\"Out 1\"\r\nDST 2 NAME:\"Out 2\"\r\nEND\r\n");
  auto store = std::make_shared<disc::Store>();
  auto app = std::make_shared<model::RecordingApp>();
  const auto ad = lw::parse_advert(node_advert("Mic"));
  // The source and the heard mark are both in place before the thread starts, so the first round
  // already finds the terminal. A later round would come too late for the 3 s wait below.
  store->upsert(disc::source_stream(*ad, ad->sources[0], "dut0", 0));
  auto running = model::make_running_flag(true);
  // The terminal sent that advertisement itself, so it may be asked.
  auto targets = std::make_shared<disc::LwrpTargets>();
  targets->heard(*net::Ipv4::parse(bed_->link().peer_addr), model::mono_now());
  std::thread t([&] { disc::livewire_lwrp_loop("dut0", store, running, app, targets); });
  // Waiting for destination 2 and then reading destination 1 from the same payload shows that both
  // are published together.
  const auto payload = app->wait_for(
      disc::EVENT_STREAMS, [](const std::string& p) { return !find_id(p, "livewire-dst:10.77.0.2:2").is_null(); }, 3s);
  ASSERT_FALSE(payload.empty());
  const auto d1 = find_id(payload, "livewire-dst:10.77.0.2:1");
  EXPECT_EQ(d1["name"], "Out 1");
  EXPECT_EQ(d1["destination"], "239.192.0.21");
  EXPECT_EQ(d1["nic"], "dut0");
  EXPECT_EQ(d1["detail"][0], json::array({"Terminal", "Studio Node"}));
  EXPECT_EQ(find_id(payload, "livewire-dst:10.77.0.2:2")["port"], 0);
  // Now in its 20 s wait: a stop ends it within a step of 100 ms.
  const auto t0 = std::chrono::steady_clock::now();
  running->store(false);
  t.join();
  EXPECT_LE(std::chrono::steady_clock::now() - t0, 300ms);
}

TEST_F(LivewireThreads, RouteIsFollowedByOneRefresh) {
  auto state = disc::IpState::create();
  auto app = std::make_shared<model::RecordingApp>();
  // Discovery on, but on no interface: no poll thread races the refresh.
  ASSERT_TRUE(state->start(app, {"none"}).has_value());
  ASSERT_TRUE(state->running());
  const auto ad = lw::parse_advert(node_advert("Mic"));
  state->store()->upsert(disc::source_stream(*ad, ad->sources[0], "dut0", 0));

  // The terminal is shared by the suite, so requests from earlier tests are dropped here; the
  // exact count further down depends on it.
  terminal_->clear();
  terminal_->set_reply("VER LWRP:1.4\r\nDST 3 ADDR:\"239.192.0.77\" NAME:\"Desk\"\r\nEND\r\n");
  ASSERT_TRUE(lw::route(bed_->link().peer_addr, 3, "239.192.0.77", 5004).has_value());
  // Taken after the route has returned, so the lower bound below measures the refresh alone.
  const auto t0 = std::chrono::steady_clock::now();
  state->refresh_livewire_terminal(app, bed_->link().peer_addr);
  const auto payload = app->wait_for(
      disc::EVENT_STREAMS,
      [](const std::string& p) { return find_id(p, "livewire-dst:10.77.0.2:3")["destination"] == "239.192.0.77"; }, 3s);
  ASSERT_FALSE(payload.empty());
  // The re-read is held back for at least 300 ms after the call instead of going out together with
  // the route.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  const auto got = terminal_->received();
  // One entry for the route and one for the re-read. A second refresh, or a poll thread at work,
  // would add a third.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "LOGIN \r\nDST 3 ADDR:\"239.192.0.77\"\r\n");
  EXPECT_EQ(got[1], "VER\r\nDST\r\n");

  // A route made with discovery stopped, or never started, still shows.
  struct Case {
    const char* what;
    bool start_first;
    const char* group;
  };
  // All cases share one recorder, which still holds earlier payloads. Each case uses its own group
  // address so that an older event cannot satisfy its wait.
  const Case cases[] = {{"after a stop", true, "239.192.0.78"}, {"never started", false, "239.192.0.79"}};
  for (const auto& c : cases) {
    auto other = disc::IpState::create();
    if (c.start_first) {
      ASSERT_TRUE(other->start(app, {"none"}).has_value());
      other->stop();
    }
    // Every IpState has its own store, so the terminal's source has to be put in again for each.
    other->store()->upsert(disc::source_stream(*ad, ad->sources[0], "dut0", 0));
    ASSERT_FALSE(other->running()) << c.what;
    terminal_->set_reply(std::string("VER LWRP:1.4\r\nDST 3 ADDR:\"") + c.group + "\" NAME:\"Desk\"\r\nEND\r\n");
    other->refresh_livewire_terminal(app, bed_->link().peer_addr);
    const auto shown = app->wait_for(
        disc::EVENT_STREAMS,
        [&](const std::string& p) { return find_id(p, "livewire-dst:10.77.0.2:3")["destination"] == c.group; }, 3s);
    EXPECT_FALSE(shown.empty()) << c.what;
    // The event alone is not enough: the destination must also be in the store of the state that
    // was asked, although its discovery is not running.
    const auto dst = other->store()->find("livewire-dst:10.77.0.2:3");
    ASSERT_TRUE(dst.has_value()) << c.what;
    EXPECT_EQ(dst->destination, c.group) << c.what;
  }
  state->stop();
}

// Two links, one terminal on each, and one advertisement thread per dut
// interface as discovery runs them. Each terminal answers every request it
// hears on its link's group by unicast to the request's sender, as nodes
// do; its sources must be filed under the interface it answered through.
TEST(LivewireTwoLinks, EachTerminalAnswersOnItsOwnInterface) {
  SURVANE_BED_LINKS(bed, 2);
  std::atomic<bool> serving{true};
  // Counts the terminals whose socket is open. A thread that fails to open one returns without
  // counting, and the check after the wait then fails.
  std::atomic<int> opened{0};
  std::vector<std::thread> terminals;
  for (int link = 0; link < 2; ++link) {
    // The link number is captured by value because the loop variable moves on while the thread
    // starts. Everything else is captured by reference and must outlive the joins below.
    terminals.push_back(bed->peer_thread([&, link] {
      const auto own = *net::Ipv4::parse(bed->link(link).peer_addr);
      auto sock = net::open_listener_on(lw::ADV_PORT, lw::ADV_GROUP, own, net::ReadTimeout::millis(100));
      if (!sock) return;
      ++opened;
      lwtest::TerminalDef t;
      // Each terminal advertises its own peer address, which makes the stream ids differ although
      // both use source id 1.
      t.inip = own.value;
      t.udpc = lw::ADV_ALT_PORT;  // takes no direct requests: only the answers carry the sources
      t.name = "Node " + std::to_string(link);
      const auto answer = lwtest::advert(
          t,
          {{.id = 1, .fsid = lwtest::quad(239, 192, 0, 30 + link), .fast = 0, .name = "Link " + std::to_string(link)}});
      std::array<std::uint8_t, 64> buf{};
      // The 100 ms read timeout brings the thread back here, so it sees the cleared flag even when
      // no request arrives.
      while (serving) {
        auto r = sock->receive(buf);
        if (!r || !*r || (*r)->size != lw::REQUEST_SIZE) continue;
        (void)sock->send_to(answer, (*r)->from, (*r)->from_port);
      }
    }));
  }
  // Waits up to one second for both terminals to listen. The discovery loops send their first
  // request at once, and a terminal that is not ready would miss it.
  for (int i = 0; i < 100 && opened < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(opened.load(), 2);

  // Must come before the loops are started, since they inherit the namespace of this thread.
  bed->enter_dut();
  auto store = std::make_shared<disc::Store>();
  auto app = std::make_shared<model::RecordingApp>();
  auto running = model::make_running_flag(true);
  std::vector<std::thread> threads;
  for (int link = 0; link < 2; ++link) {
    const auto dut = *net::Ipv4::parse(bed->link(link).dut_addr);
    // The address and the interface name are copied into each thread, as both belong to a single
    // pass of this loop.
    threads.emplace_back(
        [&, dut, nic = bed->link(link).dut_if] { disc::livewire_loop(dut, nic, store, running, app); });
  }
  const std::string ids[2] = {"livewire:10.77.0.2:1", "livewire:10.77.1.2:1"};
  const auto payload = app->wait_for(
      disc::EVENT_STREAMS,
      [&](const std::string& p) { return !find_id(p, ids[0]).is_null() && !find_id(p, ids[1]).is_null(); }, 3s);
  // The listeners are stopped and joined first, then the terminals, and only then does the thread
  // leave the namespace. The assertions follow after that, so a failing one cannot return while
  // threads still use these locals.
  running->store(false);
  for (auto& t : threads) t.join();
  serving = false;
  for (auto& t : terminals) t.join();
  bed->leave();

  ASSERT_FALSE(payload.empty()) << "both terminals' answers heard";
  for (int link = 0; link < 2; ++link) {
    const auto s = store->find(ids[link]);
    ASSERT_TRUE(s.has_value()) << ids[link];
    EXPECT_EQ(s->name, "Link " + std::to_string(link));
    // Both loops listen on the same group and port, so this is the decisive check: an answer taken
    // by the other link's loop would carry the wrong interface here.
    EXPECT_EQ(s->nic, bed->link(link).dut_if) << ids[link];
  }
}
