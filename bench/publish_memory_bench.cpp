// Resident memory of discovery under a flood: the stream table with large
// descriptions, and the clock table with invented clock ids. The stream
// table is filled by several writer threads as the listeners and the
// RTSP jobs fill it, every change published through the paced publisher
// as while discovery runs, and the newest payload of each event held as the
// shell holds it until the page takes it. Each case runs in a child process
// of its own (with the allocator settings of the application), so that its
// peak resident size is its own; the counters give the child's peak and
// final resident size in MiB and the size of the last "ip:streams" (or
// "clocks") payload.
//
//   publish_memory_bench --benchmark_filter=Flood
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock/discovery.h"
#include "ip/discovery/publish.h"
#include "ip/discovery/store.h"
#include "ip/discovery/store_dante.h"
#include "model/app.h"
#include "model/memory.h"
#include "model/pacing.h"

namespace {

namespace disc = ip::discovery;
using namespace std::chrono_literals;

// Keeps the newest payload of each event, as the shell's queue does while
// the page has not yet taken it.
class HoldingApp : public model::AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    held_[std::string(event)] = std::move(payload);
  }
  void request_exit(int) override {}
  std::size_t last_bytes(const std::string& event) {
    std::lock_guard lock(mutex_);
    const auto it = held_.find(event);
    return it == held_.end() ? 0 : it->second.size();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> held_;
};

// A session description of about `bytes` bytes, distinct per stream.
std::string description(std::size_t i, std::size_t bytes) {
  std::string s = fmt::format(
      "v=0\r\no=- {0} {0} IN IP4 10.66.{1}.{2}\r\ns=Flood {0}\r\nc=IN IP4 239.69.{1}.{2}/32\r\nt=0 0\r\n"
      "m=audio 5004 RTP/AVP 96\r\na=rtpmap:96 L24/48000/8\r\na=ptime:1\r\n",
      i, i / 250 % 250, i % 250);
  while (s.size() + 2 < bytes) s += fmt::format("a=x-pad-{}:{}\r\n", s.size(), std::string(60, 'p'));
  return s;
}

std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  return 0;
}

struct Figures {
  double peak_mib = 0;
  double final_mib = 0;
  double payload_mib = 0;
};

// The child's whole work. `sdp_path`: true for RTSP-style descriptions
// merged into existing entries (apply_sdp), false for SAP-style records
// that carry their description (upsert). `jobs`: 0 for four long-lived
// writers (listeners), else one short-lived thread per stream, that many
// at a time (as the poll loop's describe jobs).
Figures flood(std::size_t streams, std::size_t sdp_bytes, bool sdp_path, std::size_t jobs) {
  model::keep_freed_heap();
  auto app = std::make_shared<HoldingApp>();
  auto store = std::make_shared<disc::Store>();
  model::attach_pacing(store.get(), disc::paced_streams(app, store));
  const std::size_t writers_n = jobs == 0 ? 4 : jobs;
  std::vector<std::thread> writers;
  const auto write = [&](std::size_t i) {
    model::StreamInfo s;
    s.protocol = sdp_path ? model::Protocol::ravenna : model::Protocol::aes67;
    s.id = fmt::format("{}:10.66.{}.{}:{}", model::protocol_text(s.protocol), i / 250 % 250, i % 250, i);
    s.name = fmt::format("Flood {}", i);
    s.source = fmt::format("10.66.{}.{}", i / 250 % 250, i % 250);
    s.destination = fmt::format("239.69.{}.{}", i / 250 % 250, i % 250);
    s.port = 5004;
    s.nic = "dut0";
    s.channels = 8;
    s.sampleRate = 48000;
    if (sdp_path) {
      const std::string id = s.id;
      if (store->upsert(std::move(s))) disc::publish_streams(*app, *store);
      if (disc::apply_sdp(*store, id, description(i, sdp_bytes))) disc::publish_streams(*app, *store);
    } else {
      s.sdp = description(i, sdp_bytes);
      if (store->upsert(std::move(s))) disc::publish_streams(*app, *store);
    }
  };
  if (jobs == 0) {
    for (std::size_t w = 0; w < writers_n; ++w)
      writers.emplace_back([&, w] {
        for (std::size_t i = w; i < streams; i += writers_n) write(i);
      });
    for (auto& t : writers) t.join();
  } else {
    for (std::size_t first = 0; first < streams; first += jobs) {
      for (std::size_t i = first; i < std::min(streams, first + jobs); ++i) writers.emplace_back([&, i] { write(i); });
      for (auto& t : writers) t.join();
      writers.clear();
    }
  }
  // The flood goes on: names change, and every change publishes, for two
  // seconds more.
  const auto end = std::chrono::steady_clock::now() + 2s;
  for (std::size_t round = 0; std::chrono::steady_clock::now() < end; ++round) {
    const std::size_t i = round % streams;
    auto rec = store->find(fmt::format("{}:10.66.{}.{}:{}", sdp_path ? "ravenna" : "aes67", i / 250 % 250, i % 250, i));
    if (rec.has_value()) {
      rec->name = fmt::format("Flood {} ({})", i, round);
      if (store->upsert(std::move(*rec))) disc::publish_streams(*app, *store);
    }
    std::this_thread::sleep_for(20ms);
  }
  model::detach_pacing(store.get());
  Figures f;
  f.peak_mib = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
  f.final_mib = static_cast<double>(status_kib("VmRSS:")) / 1024.0;
  f.payload_mib = static_cast<double>(app->last_bytes(std::string(disc::EVENT_STREAMS))) / (1024.0 * 1024.0);
  return f;
}

// 40,000 invented clock ids, each with the detail rows of a version 2
// grandmaster, every new one published (paced, as while the listeners run).
Figures clock_flood(std::size_t ids) {
  model::keep_freed_heap();
  auto app = std::make_shared<HoldingApp>();
  auto store = std::make_shared<survane::clock::discovery::Store>();
  model::attach_pacing(store.get(),
                       std::make_shared<model::PacedPublisher>("clock-publish", model::TABLE_PUBLISH_INTERVAL, [&] {
                         survane::clock::discovery::send_clocks(*app, *store);
                       }));
  for (std::size_t i = 0; i < ids; ++i) {
    model::ClockInfo c;
    c.id = fmt::format("ptpv2:00-1d-c1-ff-fe-{:02x}-{:02x}-{:02x}:0:dut0", i >> 16 & 0xff, i >> 8 & 0xff, i & 0xff);
    c.name = fmt::format("GM 00-1d-c1-ff-fe-{:06x}", i);
    c.source = "10.66.0.2";
    c.nic = "dut0";
    c.detail = {{"Clock identity", c.name}, {"Domain", "0"}, {"Priority 1", "128"}, {"Priority 2", "128"},
                {"Class", "248"},           {"Accuracy", "0xfe"}, {"Variance", "65535"}, {"Steps removed", "0"},
                {"Time source", "0xa0"},    {"Source", "10.66.0.2"}};
    if (store->upsert(std::move(c), model::mono_now())) survane::clock::discovery::push_clocks(*app, *store);
  }
  model::detach_pacing(store.get());
  Figures f;
  f.peak_mib = static_cast<double>(status_kib("VmHWM:")) / 1024.0;
  f.final_mib = static_cast<double>(status_kib("VmRSS:")) / 1024.0;
  f.payload_mib = static_cast<double>(app->last_bytes("clocks")) / (1024.0 * 1024.0);
  return f;
}

template <class Work>
void in_child(benchmark::State& state, Work work) {
  Figures f;
  for (auto _ : state) {
    std::array<int, 2> pipe_fds{};
    if (::pipe(pipe_fds.data()) != 0) {
      state.SkipWithError("pipe failed");
      return;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      const Figures mine = work();
      (void)!::write(pipe_fds[1], &mine, sizeof mine);
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    if (::read(pipe_fds[0], &f, sizeof f) != static_cast<ssize_t>(sizeof f)) state.SkipWithError("child failed");
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  state.counters["peak_MiB"] = f.peak_mib;
  state.counters["final_MiB"] = f.final_mib;
  state.counters["payload_MiB"] = f.payload_mib;
}

void run_case(benchmark::State& state, std::size_t streams, std::size_t sdp_bytes, bool sdp_path,
              std::size_t jobs = 0) {
  in_child(state, [=] { return flood(streams, sdp_bytes, sdp_path, jobs); });
}

void BM_FloodClocks40000(benchmark::State& state) {
  in_child(state, [] { return clock_flood(40000); });
}
BENCHMARK(BM_FloodClocks40000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FloodSap4000x8KB(benchmark::State& state) { run_case(state, 4000, 8 * 1024, false); }
BENCHMARK(BM_FloodSap4000x8KB)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FloodRtsp1500x262KB(benchmark::State& state) { run_case(state, 1500, 262 * 1024, true); }
BENCHMARK(BM_FloodRtsp1500x262KB)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same descriptions from one short-lived job thread per session, 16 at
// a time.
void BM_FloodRtspJobs1500x262KB(benchmark::State& state) { run_case(state, 1500, 262 * 1024, true, 16); }
BENCHMARK(BM_FloodRtspJobs1500x262KB)->Iterations(1)->Unit(benchmark::kMillisecond);

// 3227 SAP streams of 8 KiB, from one short-lived thread each, 16 at a time.
void BM_FloodSapJobs3227x8KB(benchmark::State& state) { run_case(state, 3227, 8 * 1024, false, 16); }
BENCHMARK(BM_FloodSapJobs3227x8KB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
