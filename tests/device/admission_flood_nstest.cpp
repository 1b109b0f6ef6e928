// A flood of stream-sender addresses handed to device discovery, in the
// namespace test bed: 5,000 senders, as SAP datagrams from spoofed sources
// would bring them, each on a route of the dut's link where nothing answers
// (so every admission job runs `arp` and waits out its TCP probes). The
// threads of the process, its child processes and the admission maps must
// stay within their bounds while the flood lasts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "device/admission.h"
#include "device/discovery.h"
#include "ip/discovery/probe.h"
#include "model/app.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace {

using namespace std::chrono_literals;
using device::discovery::DeviceState;
namespace fs = std::filesystem;

constexpr int SENDERS = 5000;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Processes whose parent is this process (the `arp` runs of the jobs).
std::size_t child_count() {
  const pid_t self = ::getpid();
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const std::string stat = testbed::read_file(e.path() / "stat");
    // "pid (comm) state ppid ...": the name may hold spaces, so read after ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (rest >> state >> ppid && ppid == self) ++n;
  }
  return n;
}

std::size_t consider_jobs() {
  std::size_t n = 0;
  for (const auto& name : model::live_thread_names())
    if (name.rfind("dev-consider:", 0) == 0) ++n;
  return n;
}

// Resident memory of the process in KiB.
long rss_kib() {
  std::istringstream in(testbed::read_file("/proc/self/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

using testbed::eventually;

net::Ipv4 sender(int i) { return net::Ipv4{(10u << 24) | (78u << 16) | static_cast<std::uint32_t>(i + 1)}; }

TEST(AdmissionFlood, ThreadsChildrenAndMapsStayBounded) {
  SURVANE_BED(bed);
  // 10.78.0.0/16 lies on the dut's link, and no host there answers ARP.
  ASSERT_TRUE(bed->ip_dut({"route", "add", "10.78.0.0/16", "dev", "dut0"}));
  const char* old_home = ::getenv("HOME");
  const std::string home = old_home ? old_home : "";
  ::setenv("HOME", bed->dir().c_str(), 1);
  bed->enter_dut();

  device::discovery::set_service_lister(
      [](const std::string&, const std::string&) { return std::vector<device::discovery::BrowsedService>{}; });
  auto app = std::make_shared<model::RecordingApp>();
  auto state = DeviceState::create();
  ASSERT_TRUE(app->manage(state).has_value());
  ASSERT_TRUE(state->start(app, {"dut0"}).has_value());

  const std::size_t threads_before = thread_count();
  const std::size_t children_before = child_count();
  const long rss_before = rss_kib();
  std::atomic<bool> flooding{true};
  std::size_t max_threads = 0, max_children = 0, max_jobs = 0;
  std::thread watch([&] {
    while (flooding.load()) {
      max_threads = std::max(max_threads, thread_count());
      max_children = std::max(max_children, child_count());
      max_jobs = std::max(max_jobs, consider_jobs());
      std::this_thread::sleep_for(2ms);
    }
  });

  // 5,000 senders over about 2.5 s, so that jobs end and new ones start
  // while the flood goes on; then the jobs of its tail run out.
  for (int i = 0; i < SENDERS; ++i) {
    ip::discovery::probe_device_webui(app, false, sender(i), "dut0");
    if (i % 10 == 9) std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(1s);
  flooding.store(false);
  watch.join();
  const long rss_after = rss_kib();
  ASSERT_TRUE(eventually([] { return consider_jobs() == 0; }, 30s));

  const std::size_t bound = device::discovery::MAX_ADMISSIONS_IN_FLIGHT;
  std::printf("threads %zu -> max %zu, children %zu -> max %zu, admission jobs max %zu, RSS %ld -> %ld KiB\n",
              threads_before, max_threads, children_before, max_children, max_jobs, rss_before, rss_after);
  EXPECT_LE(max_jobs, bound);
  // The watcher's thread, and threads just past their job, besides the jobs.
  EXPECT_LE(max_threads, threads_before + bound + 4);
  EXPECT_LE(max_children, children_before + bound);
  EXPECT_GT(max_jobs, 0u) << "the flood started no admission at all";
  {
    std::lock_guard lock(state->attempts()->mutex);
    EXPECT_LE(state->attempts()->at.size(), device::discovery::ADMISSION_CACHE_CAP);
    // Senders refused for want of a place were not recorded as attempted.
    EXPECT_LT(state->attempts()->at.size(), static_cast<std::size_t>(SENDERS));
  }
  {
    std::lock_guard lock(state->mac_cache()->mutex);
    EXPECT_LE(state->mac_cache()->map.size(), device::discovery::ADMISSION_CACHE_CAP);
  }
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps shadow and quarantine memory of every thread
  // that ran, so the resident size says nothing there; the maps above do.
  EXPECT_LT(rss_after - rss_before, 64 * 1024) << "KiB";
#endif

  // A sender turned away by the bound is admitted at its next sighting.
  const net::Ipv4 late = sender(SENDERS - 1);
  {
    std::lock_guard lock(state->mac_cache()->mutex);
    ASSERT_FALSE(state->mac_cache()->map.contains(late.value));
  }
  ip::discovery::probe_device_webui(app, false, late, "dut0");
  EXPECT_TRUE(eventually(
      [&] {
        std::lock_guard lock(state->mac_cache()->mutex);
        return state->mac_cache()->map.contains(late.value);
      },
      10s));
  EXPECT_TRUE(eventually([] { return consider_jobs() == 0; }, 30s));

  state->stop();
  device::discovery::set_service_lister({});
  bed->leave();
  if (old_home) ::setenv("HOME", home.c_str(), 1);
}

}  // namespace
