// Publication at the cap: Store::all of 4000 realistic records (copy and
// sort under the lock) and their JSON text, as one "ip:streams" payload.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>

#include "ip/discovery/publish.h"
#include "ip/discovery/store.h"
#include "model/app.h"
#include "model/memory.h"
#include "model/records.h"

namespace {

constexpr std::size_t N = ip::discovery::Store::CAP;

std::string sdp_for(std::size_t i, const std::string& name, const std::string& group) {
  return fmt::format(
      "v=0\r\no=- {0} {0} IN IP4 192.168.{1}.{2}\r\ns={3}\r\nc=IN IP4 {4}/32\r\nt=0 0\r\n"
      "a=clock-domain:PTPv2 0\r\nm=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/8\r\n"
      "a=ptime:1\r\na=ts-refclk:ptp=IEEE1588-2008:00-1D-C1-FF-FE-12-34-56:0\r\na=mediaclk:direct=0\r\n",
      1311738121 + i, i / 250, i % 250, name, group);
}

// A mix like a large plant: SAP streams with full SDP, Dante devices with
// channel lists, Livewire sources, RAVENNA sessions.
ip::discovery::Store& filled_store() {
  static ip::discovery::Store store;
  static bool filled = false;
  if (filled) return store;
  model::keep_freed_heap();  // as the application does at start-up
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < N; ++i) {
    model::StreamInfo s;
    const auto kind = i % 4;
    s.protocol = kind == 0   ? model::Protocol::aes67
                 : kind == 1 ? model::Protocol::dante
                 : kind == 2 ? model::Protocol::livewire
                             : model::Protocol::ravenna;
    s.name = fmt::format("Studio {} Mix {} ({})", rng() % 40, i, kind == 1 ? "Dante" : "AoIP");
    s.source = fmt::format("192.168.{}.{}", i / 250, i % 250);
    s.destination = fmt::format("239.69.{}.{}", i / 250, i % 250);
    s.id = fmt::format("{}:{}:{}", model::protocol_text(s.protocol), s.source, rng());
    s.port = 5004;
    s.nic = i % 2 ? "enp3s0" : "enp4s0";
    s.channels = 8;
    s.sampleRate = 48000;
    s.codec = "L24";
    s.lastSeenMs = 1767225600000ull + i;
    if (kind == 0 || kind == 3) s.sdp = sdp_for(i, s.name, s.destination);
    s.detail = {{"Session", s.name}, {"Multicast", s.destination}, {"Source", s.source}, {"Discovery", "SAP/SDP"}};
    if (i % 8 == 0) {
      s.redundant = true;
      s.legs = {{"primary", s.destination, 5004}, {"secondary", fmt::format("239.70.{}.{}", i / 250, i % 250), 5004}};
    }
    if (kind == 1) {
      for (int c = 1; c <= 8; ++c) s.txChannels.push_back(fmt::format("Out {}", c));
      s.rxChannels = 8;
      for (std::uint16_t c = 1; c <= 8; ++c)
        s.rxChannelList.push_back({c, fmt::format("In {}", c), "Desk-01", fmt::format("Out {}", c), "connected"});
    }
    store.upsert(std::move(s));
  }
  filled = true;
  return store;
}

void BM_StoreAll(benchmark::State& state) {
  auto& store = filled_store();
  for (auto _ : state) {
    auto list = store.all();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_StoreAll)->Unit(benchmark::kMillisecond);

void BM_StoreJson(benchmark::State& state) {
  const auto list = filled_store().all();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = model::to_json(list);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StoreJson)->Unit(benchmark::kMillisecond);

// What one publication costs: copy, sort and JSON together.
void BM_PublishAtCap(benchmark::State& state) {
  auto& store = filled_store();
  for (auto _ : state) {
    auto text = model::to_json(store.all());
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_PublishAtCap)->Unit(benchmark::kMillisecond);

// The table's lock is held for the whole snapshot: this is how long one
// publication keeps the listeners waiting.
void BM_SnapshotAtCap(benchmark::State& state) {
  auto& store = filled_store();
  for (auto _ : state) {
    auto snap = ip::discovery::snapshot_streams(store);
    benchmark::DoNotOptimize(&snap);
  }
}
BENCHMARK(BM_SnapshotAtCap)->Unit(benchmark::kMillisecond);

class DroppingApp : public model::AppHandle {
 public:
  void emit(std::string_view, std::string payload) override { benchmark::DoNotOptimize(payload.data()); }
  void request_exit(int) override {}
};

// A whole publication as the paced publisher runs it: the snapshot, the
// JSON text, the duplicates, both events.
void BM_PushStreamsAtCap(benchmark::State& state) {
  auto& store = filled_store();
  DroppingApp app;
  for (auto _ : state) ip::discovery::push_streams(app, ip::discovery::snapshot_streams(store));
}
BENCHMARK(BM_PushStreamsAtCap)->Unit(benchmark::kMillisecond);

// The same at the description budget: 4000 streams with 8 KiB descriptions.
ip::discovery::Store& described_store() {
  static ip::discovery::Store store;
  static bool filled = false;
  if (filled) return store;
  for (std::size_t i = 0; i < N; ++i) {
    model::StreamInfo s;
    s.id = fmt::format("aes67:10.66.{}.{}:{:04x}", i / 250, i % 250, i);
    s.name = fmt::format("Flood {}", i);
    s.destination = fmt::format("239.69.{}.{}", i / 250, i % 250);
    s.sdp = sdp_for(i, s.name, s.destination);
    while (s.sdp.size() < 8000) s.sdp += "a=x-pad:pppppppppppppppppppppppppppppppppppppppppppppppppppppppp\r\n";
    store.upsert(std::move(s));
  }
  filled = true;
  return store;
}

void BM_SnapshotAtBudget(benchmark::State& state) {
  auto& store = described_store();
  for (auto _ : state) {
    auto snap = ip::discovery::snapshot_streams(store);
    benchmark::DoNotOptimize(&snap);
  }
}
BENCHMARK(BM_SnapshotAtBudget)->Unit(benchmark::kMillisecond);

void BM_PushStreamsAtBudget(benchmark::State& state) {
  auto& store = described_store();
  DroppingApp app;
  for (auto _ : state) ip::discovery::push_streams(app, ip::discovery::snapshot_streams(store));
}
BENCHMARK(BM_PushStreamsAtBudget)->Unit(benchmark::kMillisecond);

}  // namespace
