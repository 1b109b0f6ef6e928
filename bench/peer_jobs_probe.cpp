// Threads and descriptors that a flood of announced peers costs the
// RAVENNA and Dante poll loop's workers. Run by bench/peer_jobs.sh inside a
// private network namespace, never on the machine's own interfaces.
//
//   peer_jobs_probe describe N DEAD REAL   N sessions on the dead host DEAD,
//                                          then one session on REAL
//   peer_jobs_probe dante N PREFIX IFACE   N devices at PREFIX.{i/250}.{i%250+1},
//                                          asked through a bridge on IFACE
//   peer_jobs_probe page URL               one text fetch of URL
//
// Prints one line of "key=value" figures: peak threads and descriptors
// during the flood, what is left some seconds after it stopped, and how
// long the real session waited for its describe; for a page, the memory
// and time of one fetch.
#include <dirent.h>
#include <sys/resource.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "dante/dante.h"
#include "http/http.h"
#include "ip/discovery/dante_poll.h"
#include "model/app.h"

namespace disc = ip::discovery;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

int entries(const char* dir) {
  DIR* d = ::opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (const dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') ++n;
  ::closedir(d);
  return n;
}

struct Peaks {
  std::atomic<int> threads{0}, fds{0};
  std::atomic<bool> on{true};
  std::thread sampler;
  void start() {
    sampler = std::thread([this] {
      while (on) {
        threads = std::max(threads.load(), entries("/proc/self/task"));
        fds = std::max(fds.load(), entries("/proc/self/fd"));
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  void stop() {
    on = false;
    sampler.join();
  }
};

// After every turn the bounded loop starts what its queues have places
// for; the loop before it had no queues.
void after_turn([[maybe_unused]] disc::PollState& st) {
#ifdef SURVANE_POLL_QUEUE
  disc::start_queued(st);
#endif
}

void forget_all([[maybe_unused]] disc::PollState& st) {
#ifdef SURVANE_POLL_QUEUE
  st.query_queue.retain({});
  st.rxch_queue.retain({});
  st.describe_queue.retain({});
  st.failures->retain({});
#endif
}

std::atomic<int> spawn_failures{0};

disc::SpawnDetached counting_spawn(std::function<void(const std::string&)> seen) {
  return [seen = std::move(seen)](std::string name, std::function<void()> body) {
    seen(name);
    auto r = model::spawn_detached(std::move(name), std::move(body));
    if (!r.has_value()) ++spawn_failures;
    return r;
  };
}

int describe(int n, const std::string& dead, const std::string& real) {
  disc::PollState st;
  std::mutex mutex;
  std::optional<Clock::time_point> real_started;
  st.spawn = counting_spawn([&](const std::string& name) {
    std::lock_guard lock(mutex);
    if (name == "rtsp-describe:Real" && !real_started) real_started = Clock::now();
  });
  disc::JobContext jc{std::make_shared<model::RecordingApp>(), std::make_shared<disc::Store>(),
                      model::make_running_flag(true)};
  Peaks peaks;
  peaks.start();
  const auto t0 = Clock::now();
  std::optional<Clock::time_point> real_offered;
  // 40 s of turns: the flood from the start, the real session from 3 s on.
  while (Clock::now() - t0 < 40s) {
    for (int i = 0; i < n; ++i) {
      const auto label = fmt::format("Flood {}", i);
      disc::maybe_describe(st, jc, "ravenna:" + label, label, dead, 8554);
    }
    if (Clock::now() - t0 >= 3s) {
      if (!real_offered) real_offered = Clock::now();
      disc::maybe_describe(st, jc, "ravenna:Real", "Real", real, 8554);
    }
    after_turn(st);
    std::this_thread::sleep_for(1500ms);
  }
  const int peak_threads = peaks.threads, peak_fds = peaks.fds;
  forget_all(st);
  std::this_thread::sleep_for(20s);
  const int after_threads = entries("/proc/self/task"), after_fds = entries("/proc/self/fd");
  peaks.stop();
  std::lock_guard lock(mutex);
  const double wait =
      real_started ? std::chrono::duration<double>(*real_started - *real_offered).count() : -1.0;
  std::printf("describe sessions=%d peak_threads=%d peak_fds=%d threads_20s_after=%d fds_20s_after=%d "
              "real_session_wait_s=%.2f spawn_failures=%d\n",
              n, peak_threads, peak_fds, after_threads, after_fds, wait, spawn_failures.load());
  return 0;
}

int dante_flood(int n, const std::string& prefix, const std::string& iface) {
  auto app = std::make_shared<model::RecordingApp>();
  auto bridge = std::make_shared<dante::Bridge>();
  (void)app->manage(bridge);
  bridge->warm_up(iface, 500);
  disc::PollState st;
  st.iface = iface;
  st.nic = "dut0";
  st.spawn = counting_spawn([](const std::string&) {});
  disc::JobContext jc{app, std::make_shared<disc::Store>(), model::make_running_flag(true)};
  std::vector<std::string> addresses;
  for (int i = 0; i < n; ++i) addresses.push_back(fmt::format("{}.{}.{}", prefix, i / 250, i % 250 + 1));
  Peaks peaks;
  peaks.start();
  const auto t0 = Clock::now();
  while (Clock::now() - t0 < 40s) {
    for (const auto& a : addresses) disc::maybe_query_dante(st, jc, "dante:" + a, "Dead", a);
    for (const auto& a : addresses) disc::maybe_query_dante_rx_channels(st, jc, "dante:" + a, a);
    after_turn(st);
    std::this_thread::sleep_for(1500ms);
  }
  const int peak_threads = peaks.threads, peak_fds = peaks.fds;
  const std::size_t inflight = bridge->INFLIGHT.load();
  // The devices leave the browse table: the loop lists them no more.
  forget_all(st);
  std::this_thread::sleep_for(20s);
  const int after_threads = entries("/proc/self/task"), after_fds = entries("/proc/self/fd");
  peaks.stop();
  const auto s0 = Clock::now();
  jc.running->store(false);
  bridge->shutdown_all();
  std::printf("dante devices=%d peak_threads=%d peak_fds=%d bridge_calls_in_flight_at_flood_end=%zu "
              "threads_20s_after=%d fds_20s_after=%d shutdown_s=%.2f spawn_failures=%d\n",
              n, peak_threads, peak_fds, inflight, after_threads, after_fds,
              std::chrono::duration<double>(Clock::now() - s0).count(), spawn_failures.load());
  return 0;
}

long max_rss_kib() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int page(const std::string& url) {
  const long before = max_rss_kib();
  const auto t0 = Clock::now();
  const auto text = http::get_text(url);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("page url=%s text_bytes=%zu peak_rss_growth_mib=%.1f fetch_s=%.1f\n", url.c_str(),
              text ? text->size() : 0, static_cast<double>(max_rss_kib() - before) / 1024.0, secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "describe") return describe(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 5 && std::string(argv[1]) == "dante") return dante_flood(std::atoi(argv[2]), argv[3], argv[4]);
  if (argc == 3 && std::string(argv[1]) == "page") return page(argv[2]);
  std::fprintf(stderr, "usage: peer_jobs_probe describe N DEAD REAL | dante N PREFIX IFACE | page URL\n");
  return 2;
}
