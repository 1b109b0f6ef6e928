// The Dante and RAVENNA merges under the table's lock: one SDP merge of
// the largest accepted description (262144 bytes; target: lock held under
// 5 ms), and the table work of one poll turn for 250 Dante devices and
// 250 RAVENNA sessions on a full table of 4000 entries (target: under 2 ms).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ip/discovery/dante_poll.h"
#include "ip/discovery/store_dante.h"

namespace {

namespace disc = ip::discovery;

std::string big_sdp(char variant) {
  std::string s =
      "v=0\r\no=- 1 1 IN IP4 10.1.0.2\r\ns=Big\r\nt=0 0\r\nm=audio 5004 RTP/AVP 98\r\n"
      "c=IN IP4 239.69.2.10/1\r\na=rtpmap:98 L24/48000/8\r\n";
  while (s.size() < 262144 - 32) s += fmt::format("a=x-note:{} padding line of an oversized description\r\n", variant);
  s.resize(262144, 'x');
  return s;
}

void fill(disc::Store& store) {
  for (int i = 0; i < 250; ++i)
    store.upsert(disc::mdns_stream(model::Protocol::dante, fmt::format("Dev {}", i),
                                   fmt::format("10.1.{}.{}", i / 200, i % 200 + 1), "eth0"));
  for (int i = 0; i < 250; ++i)
    store.upsert(disc::mdns_stream(model::Protocol::ravenna, fmt::format("Session {}", i),
                                   fmt::format("10.2.{}.{}", i / 200, i % 200 + 1), "eth0"));
  for (int i = 0; store.size() < disc::Store::CAP; ++i) {
    model::StreamInfo s;
    s.id = fmt::format("sap:{}", i);
    s.name = fmt::format("Stream {}", i);
    s.source = "10.3.0.1";
    s.destination = fmt::format("239.1.{}.{}", i / 250, i % 250);
    s.nic = "eth0";
    store.upsert(std::move(s));
  }
}

void BM_ApplySdp262144(benchmark::State& state) {
  disc::Store store;
  fill(store);
  const std::string a = big_sdp('a'), b = big_sdp('b');
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    benchmark::DoNotOptimize(disc::apply_sdp(store, "ravenna:Session 7", flip ? a : b));
  }
}
BENCHMARK(BM_ApplySdp262144)->Unit(benchmark::kMillisecond);

// How long apply_sdp keeps the table locked: another thread times each
// take of the lock while merges of the large description run.
void BM_ApplySdp262144LockHeld(benchmark::State& state) {
  disc::Store store;
  fill(store);
  const std::string a = big_sdp('a'), b = big_sdp('b');
  std::atomic<bool> stop{false};
  std::thread merger([&] {
    for (bool flip = false; !stop; flip = !flip) disc::apply_sdp(store, "ravenna:Session 7", flip ? a : b);
  });
  // Written in place: no page fault of the timing thread lands in a wait.
  std::vector<double> waits(1 << 20, 0.0);
  std::size_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store.size());
    const std::chrono::duration<double, std::milli> waited = std::chrono::steady_clock::now() - t0;
    if (n < waits.size()) waits[n++] = waited.count();
  }
  stop = true;
  merger.join();
  // The worst single wait also counts the scheduler preempting either
  // thread; the high percentile shows the lock itself.
  waits.resize(n);
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    state.counters["p99.99_wait_ms"] = waits[waits.size() * 9999 / 10000];
    state.counters["worst_wait_ms"] = waits.back();
  }
}
BENCHMARK(BM_ApplySdp262144LockHeld)->Unit(benchmark::kMicrosecond);

void BM_PollTurnTableWork(benchmark::State& state) {
  disc::Store store;
  fill(store);
  std::vector<std::pair<std::string, std::string>> devices, sessions;
  for (int i = 0; i < 250; ++i) {
    devices.emplace_back(fmt::format("dante:10.1.{}.{}", i / 200, i % 200 + 1), fmt::format("Dev {}", i));
    sessions.emplace_back(fmt::format("ravenna:Session {}", i), fmt::format("Session {}", i));
  }
  for (auto _ : state) {
    for (const auto& [id, name] : devices) benchmark::DoNotOptimize(disc::touch_or_rename(store, id, name));
    for (const auto& [id, name] : devices) benchmark::DoNotOptimize(store.find(id));
    for (const auto& [id, name] : sessions) {
      benchmark::DoNotOptimize(disc::touch_or_rename(store, id, name));
      benchmark::DoNotOptimize(store.find(id));
    }
    benchmark::DoNotOptimize(store.age_out());
  }
}
BENCHMARK(BM_PollTurnTableWork)->Unit(benchmark::kMillisecond);

}  // namespace
