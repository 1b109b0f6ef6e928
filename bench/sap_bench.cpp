// SAP announcements per second through parse + upsert with 4000 streams in
// the table: the steady state (every announcement a mere refresh), and one
// where every hundredth announcement renames its stream, which must be
// reported as a change every time. The last one is the listener's whole
// work: each datagram through handle_sap_datagram, every change published
// (paced, as while discovery runs: the table copied, written as JSON with
// its duplicates, and handed to the application), with the process held
// on one core so that the publishing thread's work counts.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include <sched.h>

#include <atomic>
#include <memory>

#include "ip/discovery/publish.h"
#include "ip/discovery/sap.h"
#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/pacing.h"
#include "sap_announcement.h"

namespace {

namespace disc = ip::discovery;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t STREAMS = 4000;

const net::Ipv4 SENDER = net::Ipv4::from_octets(192, 168, 0, 1);

struct Table {
  disc::Store store;
  std::vector<Bytes> same;
  std::vector<Bytes> renamed;
  Table() {
    for (std::size_t i = 0; i < STREAMS; ++i) {
      same.push_back(bench::sap_announcement(i + 1, fmt::format("Stream {}", i)));
      renamed.push_back(bench::sap_announcement(i + 1, fmt::format("Stream {} (renamed)", i)));
      store.upsert(disc::parse_sap(same.back(), SENDER, "en0", 0)->stream);
    }
  }
};

void BM_SapRefresh(benchmark::State& state) {
  Table t;
  std::size_t i = 0;
  std::size_t changes = 0;
  for (auto _ : state) {
    auto msg = disc::parse_sap(t.same[i], SENDER, "en0", 1);
    changes += t.store.upsert(std::move(msg->stream)) ? 1 : 0;
    i = (i + 1) % STREAMS;
  }
  if (changes != 0) state.SkipWithError("a refresh reported a change");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SapRefresh);

void BM_SapEveryHundredthRenamed(benchmark::State& state) {
  Table t;
  std::size_t i = 0;
  std::size_t n = 0;
  std::size_t expected = 0;
  std::size_t changes = 0;
  // Alternating forms of each hundredth stream, so each of them is a change.
  std::vector<bool> is_renamed(STREAMS, false);
  for (auto _ : state) {
    const bool rename = n % 100 == 0;
    const Bytes* d = &t.same[i];
    if (rename) {
      is_renamed[i] = !is_renamed[i];
      ++expected;
    }
    if (is_renamed[i]) d = &t.renamed[i];
    auto msg = disc::parse_sap(*d, SENDER, "en0", 1);
    changes += t.store.upsert(std::move(msg->stream)) ? 1 : 0;
    i = (i + 1) % STREAMS;
    ++n;
  }
  if (changes != expected) state.SkipWithError("a change was lost or invented");
  state.counters["changes"] = static_cast<double>(changes);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SapEveryHundredthRenamed);

// An application that takes events as the shell does (the payload moved
// into its slot) and keeps only their sizes.
class SinkApp final : public model::AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event == disc::EVENT_STREAMS) {
      publications.fetch_add(1);
      bytes.fetch_add(payload.size());
    }
    last = std::move(payload);
  }
  void request_exit(int) override {}
  std::atomic<std::size_t> publications{0};
  std::atomic<std::size_t> bytes{0};
  std::string last;
};

// state.range(0): 1 paced (as discovery runs now), 0 every change published
// at once on the listener's thread (as it was before pacing).
void BM_SapIngestWithPublication(benchmark::State& state) {
  // One core for the listener and the publishing thread alike.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  cpu_set_t before;
  sched_getaffinity(0, sizeof before, &before);
  sched_setaffinity(0, sizeof one, &one);

  Table t;
  auto store = std::shared_ptr<disc::Store>(&t.store, [](disc::Store*) {});
  auto app = std::make_shared<SinkApp>();
  if (state.range(0) != 0) model::attach_pacing(store.get(), disc::paced_streams(app, store));
  std::size_t i = 0;
  std::size_t n = 0;
  std::size_t changes = 0;
  std::vector<bool> is_renamed(STREAMS, false);
  for (auto _ : state) {
    if (n % 100 == 0) is_renamed[i] = !is_renamed[i];
    const Bytes& d = is_renamed[i] ? t.renamed[i] : t.same[i];
    changes += disc::handle_sap_datagram(d, SENDER, "en0", *store, app) == disc::SapOutcome::changed ? 1 : 0;
    i = (i + 1) % STREAMS;
    ++n;
  }
  // The run's own publications, the last one (the final table) included.
  model::detach_pacing(store.get());
  sched_setaffinity(0, sizeof before, &before);
  state.counters["changes"] = static_cast<double>(changes);
  state.counters["publications"] = static_cast<double>(app->publications.load());
  state.counters["MB_published"] = static_cast<double>(app->bytes.load()) / 1e6;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_SapIngestWithPublication)->ArgName("paced")->Arg(1)->Arg(0)->UseRealTime()->MinTime(3.0);

}  // namespace
